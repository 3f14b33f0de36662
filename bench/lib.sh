# shellcheck shell=bash disable=SC2154,SC2034
# What bench/run and bench/report share beyond scripts/lib.sh (which they source first): the
# scenarios, the checks of a run's results; and bench/run's own helpers: memory and CPU time of
# the servers from /proc, probes, wrk runs. Sourced, not run. The helpers use bench/run's
# settings: $tmp, $bench_dir, $duration, $client_cpus, $wrk_threads.

fail_prefix=bench
# A failed command names its line (the scripts run with set -E).
trap 'printf "bench: failed at line %s: %s\n" "$LINENO" "$BASH_COMMAND" >&2' ERR
say() { printf '%s\n' "$*"; }

# --- scenarios ----------------------------------------------------------------------------------
declare -A label=(
    [get]="GET + Origin, 64 keep-alive"
    [post]="POST 200 B entry + Origin, 64 keep-alive"
    [bad]="POST bad body (400), 64 keep-alive"
    [ka1000]="GET + Origin, 1,000 keep-alive"
    [ka10000]="GET + Origin, 10,000 keep-alive"
    [close]="GET + Origin, new connection per request"
    [get2c]="GET + Origin, 64 keep-alive, wrk on 2 cores"
    [close2c]="GET + Origin, new connection per request, wrk on 2 cores"
)
declare -A short=([get]="GET" [post]="POST 200 B entry" [bad]="bad POST (400)"
    [ka1000]="GET, 1,000 connections" [ka10000]="GET, 10,000 connections" [close]="GET, new connection per request"
    [get2c]="GET, wrk on 2 cores" [close2c]="GET, new connection per request, wrk on 2 cores")
declare -A script=([get]=get [post]=post [bad]=bad [ka1000]=get [ka10000]=get [close]=get [get2c]=get [close2c]=get)
declare -A conns=([get]=64 [post]=64 [bad]=64 [ka1000]=1000 [ka10000]=10000 [close]=64 [get2c]=64 [close2c]=64)
# A client that is not flat out, as most servers see it: wrk on two cores, whatever it has
# otherwise. With all its cores wrk saturates the server and hides what a request costs it.
declare -A client_limit=([get2c]=2 [close2c]=2)

# --- checks -------------------------------------------------------------------------------------
# "ok", or what went wrong in one core count, scenario and server, summed over the rounds of a
# results file's "result" records (the columns that bench/run's measure writes).
checks() { # RESULTS CORES SCENARIO SERVER
    awk -v n="$2" -v s="$3" -v w="$4" '$1 == "result" && $2 == n && $3 == s && $4 == w {
            u += $9; e += $10; o += $22; if (min == "" || $11 < min) min = $11 }
        END { t = ""; if (u) t = t u " unexpected "; if (e) t = t e " socket errors "; if (o) t = t o " timeouts ";
              if (min < 1) t = t "log lines/request " min;
              print (t == "" ? "ok" : t) }' "$1"
}

# Whether a checks verdict spoils the run: a yardstick that leaves clients unanswered for 5 s
# under 10,000 connections is measured as it is; only our server's timeouts make the run fail.
spoils() { # SERVER VERDICT
    [[ $2 != ok && ($1 == ours || ! $2 =~ ^[0-9]+\ timeouts\ $) ]]
}

# Until killed, every 100 ms: how many connections wait on PORT's listening socket to be
# accepted (ss's Recv-Q of a listener). After each look FILE holds "queue most=N last_s=S": the
# most seen, and the seconds from the start to the last look that saw any (0: none ever).
accept_queue() { # PORT FILE
    local start=${EPOCHREALTIME/./} most=0 last=0 q
    while :; do
        q=$(ss -Hltn "sport = :$1" 2>/dev/null) || q=""
        read -r _ q _ <<<"$q"
        q=${q:-0}
        ((q > most)) && most=$q
        ((q > 0)) && last=$(((${EPOCHREALTIME/./} - start) / 100000))
        printf 'queue most=%d last_s=%d.%d\n' "$most" $((last / 10)) $((last % 10)) >"$2"
        sleep 0.1
    done
}

# --- memory -------------------------------------------------------------------------------------
status_field() { # PID FIELD -> the number after "FIELD:" in /proc/PID/status
    local key value rest
    while read -r key value rest; do
        [[ $key == "$2:" ]] && { echo "$value"; return 0; }
    done <"/proc/$1/status"
    echo 0
}

children_of() {
    local f line ppid
    for f in /proc/[0-9]*/stat; do
        read -r line 2>/dev/null <"$f" || continue
        line=${line##*) }
        ppid=${line#* }
        ppid=${ppid%% *}
        [[ $ppid == "$1" ]] && { f=${f#/proc/}; echo "${f%/stat}"; }
    done
    return 0
}

# Resident kB of a server: the process itself, or for nginx the sum of its workers.
server_rss_kb() { # KIND PID
    local total=0 p
    if [[ $1 == nginx ]]; then
        for p in $(children_of "$2"); do
            total=$((total + $(status_field "$p" VmRSS)))
        done
    else
        total=$(status_field "$2" VmRSS)
    fi
    echo "$total"
}

# CPU ticks a server has used: the process, or for nginx the sum of its workers (the master only
# starts and watches them).
server_ticks() { # KIND PID
    local total=0 p
    if [[ $1 == nginx ]]; then
        for p in $(children_of "$2"); do
            total=$((total + $(proc_ticks "$p")))
        done
    else
        total=$(proc_ticks "$2")
    fi
    echo "$total"
}

# The processes that serve: the server itself, or nginx's workers; comma-separated, as perf
# takes them.
server_pids() { # KIND PID
    if [[ $1 == nginx ]]; then
        children_of "$2" | paste -sd,
    else
        echo "$2"
    fi
}

# One line of CPU ticks per thread that serves (ours: its threads, one per loop; nginx: its
# workers), "TID TICKS".
serving_ticks() { # KIND PID
    local p t
    if [[ $1 == nginx ]]; then
        for p in $(children_of "$2"); do echo "$p $(proc_ticks "$p")"; done
    else
        for t in /proc/"$2"/task/*; do
            t=${t##*/}
            echo "$t $(proc_ticks "$2/task/$t")"
        done
    fi
}

# Voluntary context switches of the serving threads together: each is a sleep that something
# ended, such as a loop woken in its poller.
serving_switches() { # KIND PID
    local total=0 p t
    if [[ $1 == nginx ]]; then
        for p in $(children_of "$2"); do total=$((total + $(status_field "$p" voluntary_ctxt_switches))); done
    else
        for t in /proc/"$2"/task/*; do
            total=$((total + $(status_field "$2/task/${t##*/}" voluntary_ctxt_switches)))
        done
    fi
    echo "$total"
}

# COUNT connections one after another, each sending one GET with "Connection: close", reading
# its answer to the end, then pausing 5 ms: a new client that finds every loop idle. Printed
# with declare -f into the shell that perf runs, so it uses nothing else of this file.
one_by_one() { # PORT COUNT
    local i line
    for ((i = 0; i < $2; i++)); do
        exec 3<>"/dev/tcp/127.0.0.1/$1" || return 1
        printf 'GET /api/v1/journal/entry/2022-10-15 HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n' >&3
        while IFS= read -r -t 5 -u 3 line; do :; done
        exec 3<&-
        sleep 0.005
    done
}

server_threads() { # KIND PID -> threads, or for nginx its worker count
    if [[ $1 == nginx ]]; then
        children_of "$2" | wc -l
    else
        status_field "$2" Threads
    fi
}

# --- probes -------------------------------------------------------------------------------------
# One request with curl, checked for status, exact body, content type and the cross-origin header
# (present exactly when an Origin was sent). Prints what differs; returns 1 then.
probe() { # PORT METHOD STATUS BODY ORIGIN(yes|no) [curl args...]
    local port=$1 method=$2 status=$3 body=$4 origin=$5 got
    shift 5
    local args=(-s --max-time 5 -X "$method" -D "$tmp/probe.head" -o "$tmp/probe.body" -w '%{http_code}')
    [[ $origin == yes ]] && args+=(-H "Origin: http://localhost:3000")
    got=$(curl "${args[@]}" "$@" "http://127.0.0.1:$port/api/v1/journal/entry/2022-10-15") || got=none
    local problems=()
    [[ $got == "$status" ]] || problems+=("status $got, not $status")
    printf '%s\n' "$body" >"$tmp/probe.want"
    cmp -s "$tmp/probe.want" "$tmp/probe.body" || problems+=("body $(head -c 120 "$tmp/probe.body")")
    grep -qi $'^Content-Type: application/json; charset=UTF-8\r$' "$tmp/probe.head" ||
        problems+=("no JSON content type")
    if grep -qi $'^Access-Control-Allow-Origin: \\*\r$' "$tmp/probe.head"; then
        [[ $origin == yes ]] || problems+=("cross-origin header without Origin")
    else
        [[ $origin == no ]] || problems+=("no cross-origin header")
    fi
    ((${#problems[@]} == 0)) && return 0
    say "  $method (Origin: $origin) on port $port: ${problems[*]}"
    return 1
}

probe_all() { # PORT
    local bad=0 entry
    entry=$(<"$bench_dir/wrk/entry.json")
    probe "$1" GET 501 '"GetJournalEntryForDate method not implemented"' yes || bad=1
    probe "$1" GET 501 '"GetJournalEntryForDate method not implemented"' no || bad=1
    probe "$1" DELETE 501 '"DeleteJournalEntryForDate method not implemented"' yes || bad=1
    probe "$1" POST 501 '"WriteJournalEntryForDate method not implemented"' yes \
        --data-binary "$entry" || bad=1
    probe "$1" POST 400 "\"invalid character 'x' looking for beginning of value\"" yes \
        -H "X-Bench: bad" --data-binary "x${entry:1}" || bad=1
    return $bad
}

# --- wrk ----------------------------------------------------------------------------------------
# Runs one wrk measurement and sets wrk_line to the WRK line of bench/wrk/journal.lua. Not meant
# for $(...): the PID must be remembered by the shell that cleans up.
run_wrk() { # PORT SCRIPT CONNECTIONS [wrk args...]
    local port=$1 lua=$2 connections=$3 threads=$wrk_threads pid rc=0
    shift 3
    ((threads > connections)) && threads=$connections
    wrk_threads_used=$threads
    BENCH_WRK_DIR="$bench_dir/wrk" LUA_PATH="$bench_dir/wrk/?.lua;;" timeout $((duration + 30)) \
        taskset -c "$client_cpus" wrk -t "$threads" -c "$connections" -d "${duration}s" --timeout 5s \
        --latency -s "$bench_dir/wrk/$lua.lua" "$@" "http://127.0.0.1:$port" \
        >"$tmp/wrk.out" 2>&1 &
    pid=$!
    record_pid "$pid" wrk
    wait "$pid" || rc=$?
    forget_pid "$pid"
    ((rc == 0)) || { cat "$tmp/wrk.out" >&2; fail "wrk ended with status $rc"; }
    wrk_line=$(grep '^WRK ' "$tmp/wrk.out") || { cat "$tmp/wrk.out" >&2; fail "wrk printed no result"; }
}
