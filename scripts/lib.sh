# shellcheck shell=bash
# What more than one script of this tree does, defined once; sourced, not run:
#   source "$(dirname "$0")/../scripts/lib.sh"      (the path from the script's own folder)
# It defines functions only, and these globals, which a script may read and set:
#   fail_prefix    the word before a failure's message (default FAIL); a tool sets its name
#   recorded_pids  the processes a script started and must end: PID -> what it is
# Every wait is bounded, and processes are ended by PID only, never by name.

fail_prefix=${fail_prefix:-FAIL}
declare -A recorded_pids=()

# --- messages ---------------------------------------------------------------------------------
fail() {
    echo "$fail_prefix: $*" >&2
    exit 1
}
step() { echo "== $*"; }

# A secret of BYTES random bytes, as twice as many hexadecimal digits.
random_hex() { head -c "$1" /dev/urandom | od -An -tx1 | tr -d ' \n'; }

# --- processes --------------------------------------------------------------------------------
# Whether PID runs. An ended child stays a zombie, with its /proc entry and an answer to kill -0,
# until it is waited for: its state letter decides.
alive() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
    [[ "${stat##*) }" != Z* ]]
}
ended() { ! alive "$1"; }

record_pid() { recorded_pids[$1]=${2:-process}; }
forget_pid() { unset "recorded_pids[$1]"; }

# Ends one process this shell started: TERM, KILL after 5 s, reaped, forgotten.
stop_pid() {
    local pid=$1
    kill -TERM "$pid" 2>/dev/null || true
    wait_until 5 ended "$pid" || kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    forget_pid "$pid"
}

# Ends every recorded process, for a clean-up.
stop_recorded_pids() {
    local pid
    for pid in "${!recorded_pids[@]}"; do stop_pid "$pid"; done
}

# --- waiting ----------------------------------------------------------------------------------
# Runs COMMAND every 0.1 s until it succeeds, for at most SECONDS (whole seconds) by the clock:
# a slow command is tried fewer times, not for longer.
wait_until() {
    local seconds=$1
    shift
    local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
    until "$@"; do
        ((${EPOCHREALTIME/./} < deadline)) || return 1
        sleep 0.1
    done
}

# The same while PID runs: returns 1 at once when it has ended (the caller tells which by
# asking alive).
wait_while_alive() {
    local pid=$1 seconds=$2
    shift 2
    local deadline=$((${EPOCHREALTIME/./} + seconds * 1000000))
    until "$@"; do
        if ended "$pid" || ((${EPOCHREALTIME/./} >= deadline)); then return 1; fi
        sleep 0.1
    done
}

# Whether something accepts connections on PORT of ADDRESS (default 127.0.0.1).
port_answers() { (exec 3<>"/dev/tcp/${2:-127.0.0.1}/$1") 2>/dev/null; }

# Waits up to SECONDS for PORT to accept while PID runs.
wait_port() { wait_while_alive "$3" "$2" port_answers "$1"; }

# --- CPUs -------------------------------------------------------------------------------------
# The CPUs of a taskset list ("0-3,8"), one a line.
cpu_list() {
    local part
    for part in ${1//,/ }; do
        if [[ "$part" == *-* ]]; then seq "${part%-*}" "${part#*-}"; else echo "$part"; fi
    done
}

# The CPUs this process may run on, one a line, and the highest of them.
allowed_cpus() { cpu_list "$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)"; }
last_cpu() { allowed_cpus | sort -n | tail -n 1; }

# User plus system clock ticks of a process, all its threads included; 0 when it is gone.
proc_ticks() {
    local line fields
    read -r line 2>/dev/null <"/proc/$1/stat" || { echo 0; return 0; }
    read -ra fields <<<"${line##*) }"
    echo $((fields[11] + fields[12]))
}

# --- result lines -----------------------------------------------------------------------------
# The value of NAME in a line of NAME=value words; DEFAULT when the line has none, or, without
# a DEFAULT, nothing and status 1.
field() {
    local words word
    read -ra words <<<"$1"
    for word in "${words[@]}"; do
        [[ "$word" == "$2="* ]] && { echo "${word#*=}"; return 0; }
    done
    [[ $# -ge 3 ]] || return 1
    echo "$3"
}

# --- clocks -----------------------------------------------------------------------------------
now_us() { echo "${EPOCHREALTIME/./}"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }

# --- releases ---------------------------------------------------------------------------------
# The Debian release this machine runs (its code name, "bookworm", "trixie"), from /etc/os-release
# or $VESK_RELEASE when set (a root of another release being prepared from this one).
release_codename() {
    if [[ -n "${VESK_RELEASE:-}" ]]; then echo "$VESK_RELEASE"; return 0; fi
    local VERSION_CODENAME=""
    # shellcheck disable=SC1091 # the machine's own file
    source /etc/os-release 2>/dev/null || true
    [[ -n "$VERSION_CODENAME" ]] || fail "/etc/os-release names no release (VERSION_CODENAME)"
    echo "$VERSION_CODENAME"
}

# The packages ROLE... need on this release, one a line, from packaging/releases.
release_packages() {
    local table release
    table="$(dirname "${BASH_SOURCE[0]}")/../packaging/releases"
    release=$(release_codename) || return 1
    awk -v release="$release" -v roles=" $* " '
        /^#/ || NF < 2 { next }
        { known[$2] = 1 }
        $2 == release && index(roles, " " $1 " ") { for (i = 3; i <= NF; i++) print $i; found[$1] = 1 }
        END {
            n = split(roles, want, " ")
            for (i = 1; i <= n; i++) if (!(want[i] in found)) missing = missing " " want[i]
            if (missing != "") {
                list = ""; for (r in known) list = list " " r
                printf "packaging/releases has no line for%s on %s; it lists:%s\n", missing, release, list > "/dev/stderr"
                exit 1
            }
        }' "$table"
}

# The folder of PostgreSQL's programs (initdb, pg_ctl, psql): those of major version MAJOR when
# given (a cluster's PG_VERSION), otherwise of the newest major installed here, found from what
# is installed rather than from a fixed version.
# shellcheck disable=SC2120 # MAJOR is optional: most callers want the newest
pg_bindir() {
    local dir
    if [[ -n "${1:-}" ]]; then
        dir=/usr/lib/postgresql/$1/bin
        [[ -x "$dir/pg_ctl" ]] || fail "PostgreSQL $1's programs are not installed (no $dir/pg_ctl)"
    else
        dir=$(find /usr/lib/postgresql -mindepth 2 -maxdepth 2 -name bin -type d 2>/dev/null | sort -V | tail -n 1)
        [[ -n "$dir" && -x "$dir/pg_ctl" ]] ||
            fail "no PostgreSQL server is installed (see packaging/releases, role postgres)"
    fi
    echo "$dir"
}

# --- Debian roots -----------------------------------------------------------------------------
# Runs COMMAND... chrooted in the Debian root ROOT with a clean environment, /proc and /dev
# mounted and each HOST_DIR:DIR bound onto ROOT's DIR, in a mount namespace of its own. On a
# machine stood in for by a chroot, whose "/" is no mount point, that namespace cannot be made
# private: it keeps its parent's propagation, so the mounts are undone at the end whatever
# happened.
#   in_root ROOT [HOST_DIR:DIR...] -- COMMAND...
in_root() {
    local propagation=private
    unshare -m --propagation private true 2>/dev/null || propagation=unchanged
    # shellcheck disable=SC2016 # the inner script expands its own arguments
    unshare -m --propagation "$propagation" bash -c '
        root=$1
        shift
        mounts=()
        undo() {
            local i
            for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
                umount -R "${mounts[i]}" 2>/dev/null || umount -lR "${mounts[i]}"
            done
        }
        trap undo EXIT
        mount -t proc proc "$root/proc" || exit 1
        mounts+=("$root/proc")
        mount --rbind /dev "$root/dev" || exit 1
        mounts+=("$root/dev")
        while [[ $# -gt 0 && "$1" != -- ]]; do
            mkdir -p "$root${1#*:}"
            mount --bind "${1%%:*}" "$root${1#*:}" || exit 1
            mounts+=("$root${1#*:}")
            shift
        done
        shift
        chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
            DEBIAN_FRONTEND=noninteractive "$@"' bash "$@"
}
