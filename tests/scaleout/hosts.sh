# shellcheck shell=bash
# shellcheck disable=SC2034,SC2154 # a library of run: the variables set here are read there and
# in the other cases' files, and run sets some read here ($here)
# The hosts of deploy/ built on one machine, sourced by tests/scaleout/run after scripts/lib.sh.
# Each host is a network namespace of this run's own, and a bridge in one more namespace joins
# them, so the machine's own network is never touched:
#   lb      HAProxy on :8080, with deploy/haproxy.cfg
#   h1..h3  one journal instance each (VESK_TEST_BINARY), and its pgbouncer on localhost:15432
#           with deploy/pgbouncer.ini
#   db      PostgreSQL 15 (scripts/pg-sandbox) on :5432
#   client  wrk and curl
# All addresses lie in 10.208.41.0/24, which exists only inside these namespaces; none has a
# route elsewhere. Every process started here is recorded (recorded_pids) and ended by its PID,
# every wait is bounded, and clean_up (on exit) removes the namespaces and the work folder.

net=10.208.41
lbIp=$net.1
dbIp=$net.20
clientIp=$net.100
host_ip() { echo "$net.1$1"; }

# This run's own names, for its namespaces and its CPU cgroups, which are the machine's: a
# PID alone is not enough, as a run in another PID namespace (a container, a chroot of its
# own) may have the same, and one killed before its clean-up leaves its names for the next run
# that gets its PID.
prefix="vso$$-$(random_hex 3)"
hosts=(lb h1 h2 h3 db client)
work=$(mktemp -d /tmp/vesk-scaleout.XXXXXX)
chmod 755 "$work"
pgData="$work/pg"
declare -A instancePid=() # host number -> PID of its running instance
declare -A bouncerPid=()
declare -A starts=()      # host number -> how many times its instance was started
haproxyPid=

# Runs a command on one of the test hosts. A process started in the background is started
# with nsenter itself, not through this function: nsenter, env, taskset and setpriv each
# replace themselves with the next, so $! is then the PID of the program itself, where a
# function would leave it the PID of a subshell. nsenter enters only the host's network, where
# ip netns exec would also make "/" a slave mount, which fails in a root that is no mount point
# (a chroot, as on a machine that builds in one).
on() {
    local host="$1"
    shift
    nsenter --net="/run/netns/$prefix-$host" "$@"
}

# Whether PORT of ADDRESS (default 127.0.0.1) answers, asked on test host HOST.
answers_on() {
    # shellcheck disable=SC2016 # the inner shell expands its own arguments
    on "$1" bash -c "$(declare -f port_answers)"'; port_answers "$@"' answers_on "${@:2}"
}

net_up() {
    local h
    for h in sw "${hosts[@]}"; do
        ip netns add "$prefix-$h"
        on "$h" ip link set dev lo up
    done
    on sw ip link add br0 type bridge
    on sw ip link set dev br0 up
    declare -A address=([lb]=$lbIp [h1]=$(host_ip 1) [h2]=$(host_ip 2) [h3]=$(host_ip 3)
                        [db]=$dbIp [client]=$clientIp)
    for h in "${hosts[@]}"; do
        ip link add eth0 netns "$prefix-$h" type veth peer name "p$h" netns "$prefix-sw"
        on sw ip link set dev "p$h" master br0 up
        on "$h" ip addr add "${address[$h]}/24" dev eth0
        on "$h" ip link set dev eth0 up
    done
    on client ip route | grep -q "^$net.0/24 dev eth0" || fail "no route to the test network"
    ! on client ip route | grep -q '^default' || fail "a test host has a default route"
}

clean_up() {
    local status=$?
    local pid h f
    stop_recorded_pids
    declare -F remove_cpu_caps >/dev/null && remove_cpu_caps
    if [[ -f "$pgData/postmaster.pid" ]]; then "$VESK_SOURCE_DIR/scripts/pg-sandbox" stop "$pgData" || true; fi
    # Whatever still runs on a test host was started by this run and escaped its records: a
    # fault of the test, which it ends by PID and reports.
    for h in sw "${hosts[@]}"; do
        for pid in $(ip netns pids "$prefix-$h" 2>/dev/null); do
            echo "FAIL: left running on $h: $pid $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null)" >&2
            kill -KILL "$pid" 2>/dev/null || true
            status=1
        done
        ip netns del "$prefix-$h" 2>/dev/null || true
    done
    if ((status != 0)); then
        for f in "$work"/haproxy.log "$work"/*.err "$work"/*.out "$pgData/server.log"; do
            [[ -s "$f" ]] && { echo "--- $f (last lines)"; tail -n 15 "$f"; }
        done
    fi
    if [[ "${SCALEOUT_KEEP:-0}" == 1 ]]; then echo "kept: $work"; else rm -rf "$work"; fi
    exit "$status"
}

# PostgreSQL on the database host: a new cluster as Debian's package makes one (only the
# superuser postgres, peer logins over the Unix socket, passwords over loopback), set up by the
# lines of deploy/README.md ("The database host") as they stand, so that the README cannot say
# other than what is tested. The cluster differs from Debian's in three things only: it lives
# in the work folder, configuration and all; its Unix socket is there too (not in
# /var/run/postgresql, which the machine shares); and it logs every statement, so that the
# test can see what the server was sent. The password is this run's own and goes to
# `\password` as an operator types it, on the standard input of a set-up that has no terminal.
db_up() {
    password="scaleout-$(random_hex 12)"
    "$VESK_SOURCE_DIR/deploy/make-database-cert" "$dbIp" "$work/tls" >/dev/null
    mkdir -p "$pgData"
    chown postgres: "$pgData"
    chmod 700 "$pgData"
    (cd / && runuser -u postgres -- "$(pg_bindir)/initdb" -D "$pgData" -U postgres --auth-local=peer \
        --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$work/initdb.log" 2>&1) ||
        fail "initdb: $(cat "$work/initdb.log")"
    printf '%s\n' "unix_socket_directories = '$pgData'" "log_statement = 'all'" >>"$pgData/postgresql.conf"
    db_start
    readme_database_setup >"$work/db-setup.sh"
    chmod 755 "$work/tls"
    local out
    out=$(cd "$work/tls" && printf '%s\n%s\n' "$password" "$password" |
        setsid -w env PGHOST="$pgData" PGPORT=5432 bash -euo pipefail "$work/db-setup.sh" 2>"$work/db-setup.err") ||
        fail "the README's database set-up failed: $(cat "$work/db-setup.err")"
    secret=$(tail -n 1 <<<"$out")
    [[ "$secret" == SCRAM-SHA-256\$* ]] || fail "the set-up's last line is no SCRAM secret: $out"
    [[ "$(db_sql "SELECT rolpassword FROM pg_authid WHERE rolname = 'vesk'")" == "$secret" ]] ||
        fail "the secret printed is not the role's"
    # What the role and the database are; what the server was sent: the secret, never the
    # password.
    local role
    role=$(db_sql "SELECT rolcanlogin, rolsuper, rolcreaterole, rolcreatedb, pg_get_userbyid(datdba)
        FROM pg_roles, pg_database WHERE rolname = 'vesk' AND datname = 'vesk'")
    [[ "$role" == "t|f|f|f|vesk" ]] || fail "vesk (login|superuser|createrole|createdb|owner of vesk): $role"
    ! grep -qF -- "$password" "$pgData/server.log" || fail "the password is in the server's log"
    grep -qF "PASSWORD 'SCRAM-SHA-256\$" "$pgData/server.log" ||
        fail "no statement setting a SCRAM secret in the server's log"
    ! grep -vE '^(local|host)\s+(all|replication)\s+all\s+((127\.0\.0\.1/32|::1/128)\s+)?(peer|scram-sha-256)$|^hostssl\s|^\s*(#|$)' \
        "$pgData/pg_hba.conf" || fail "pg_hba.conf has a line other than the new cluster's and hostssl"
    echo "database set up by the $(wc -l <"$work/db-setup.sh") lines of deploy/README.md: vesk logs in, is no superuser, makes no role or database, owns the database vesk; the server was sent its SCRAM secret, never the password"
}

# The database host's set-up from deploy/README.md: the indented lines between its two markers,
# with the example's paths, address, network and restart changed to this cluster's. Each value
# changed must be in them.
readme_database_setup() {
    local file="$work/db-setup.readme"
    awk '/^<!-- The database set-up: / { on = 1; next } /^<!-- End of the database set-up/ { on = 0 }
         on && /^    / { print substr($0, 5) }' "$VESK_SOURCE_DIR/deploy/README.md" >"$file"
    grep -qx 'CREATE ROLE vesk LOGIN;' "$file" && grep -qx 'CREATE DATABASE vesk OWNER vesk;' "$file" ||
        fail "deploy/README.md has no database set-up that creates the role and the database: $(cat "$file")"
    substitute "$file" "/etc/postgresql/15/main/" "$pgData/"
    substitute "$file" "192.0.2.20" "$dbIp"
    substitute "$file" "192.0.2.0/24" "$net.0/24"
    substitute "$file" "systemctl restart postgresql@15-main" \
        "$VESK_SOURCE_DIR/scripts/pg-sandbox stop $pgData && nsenter --net=/run/netns/$prefix-db $VESK_SOURCE_DIR/scripts/pg-sandbox start $pgData 5432"
    ! grep -q '192\.0\.2\.' "$file" || fail "an example address is left in the database set-up"
    cat "$file"
}
db_start() { on db "$VESK_SOURCE_DIR/scripts/pg-sandbox" start "$pgData" 5432; }
db_stop() { on db "$VESK_SOURCE_DIR/scripts/pg-sandbox" stop "$pgData"; }
# A statement as the superuser over the cluster's own socket; prints the result unaligned.
db_sql() {
    on db runuser -u postgres -- "$(pg_bindir)/psql" -X -q -A -t -v ON_ERROR_STOP=1 \
        -h "$pgData" -p 5432 -U postgres -d vesk -c "$1"
}

# Replaces `from` by `to` in `file`, failing when `from` is not there: a change of deploy/ that
# this test does not follow must fail it, not leave the example's own values in place.
substitute() {
    local file="$1" from="$2" to="$3"
    grep -qF -- "$from" "$file" || fail "'$from' is not in $(basename "$file")"
    local escaped
    escaped=$(printf '%s' "$from" | sed 's/[][\.*^$/]/\\&/g')
    sed -i "s/$escaped/$(printf '%s' "$to" | sed 's/[&/\]/\\&/g')/g" "$file"
}

# pgbouncer of host i, with deploy/pgbouncer.ini and a user list holding this run's secret.
# bouncer_up NAME HOST CA starts one named NAME on the test host HOST (default hN) trusting the
# CA certificate CA (default this run's own).
bouncer_up() {
    local i="$1" dir="$work/bouncer$1" host="${2:-h$1}" ca="${3:-$work/tls/database-ca.pem}"
    mkdir -p "$dir"
    cp "$VESK_SOURCE_DIR/deploy/pgbouncer.ini" "$dir/pgbouncer.ini"
    substitute "$dir/pgbouncer.ini" "host=192.0.2.20 port=5432" "host=$dbIp port=5432"
    substitute "$dir/pgbouncer.ini" "/etc/pgbouncer/userlist.txt" "$dir/userlist.txt"
    substitute "$dir/pgbouncer.ini" "/var/log/postgresql/pgbouncer.log" "$work/bouncer$i.log"
    substitute "$dir/pgbouncer.ini" "/var/run/postgresql/pgbouncer.pid" "$dir/pgbouncer.pid"
    substitute "$dir/pgbouncer.ini" "/etc/pgbouncer/database-ca.pem" "$dir/database-ca.pem"
    cp "$ca" "$dir/database-ca.pem"
    ! grep -q '192\.0\.2\.' "$dir/pgbouncer.ini" || fail "an example address is left in pgbouncer.ini"
    grep -v '^"vesk"' "$VESK_SOURCE_DIR/deploy/userlist.txt" >"$dir/userlist.txt" || true
    printf '"vesk" "%s"\n' "$secret" >>"$dir/userlist.txt"
    chown -R postgres: "$dir"
    touch "$work/bouncer$i.log"
    chown postgres: "$work/bouncer$i.log"
    # pgbouncer refuses to run as root; setpriv, unlike runuser, replaces itself with it.
    nsenter --net="/run/netns/$prefix-$host" setpriv --reuid=postgres --regid=postgres --init-groups \
        /usr/sbin/pgbouncer "$dir/pgbouncer.ini" >"$work/bouncer$i.out" 2>&1 &
    bouncerPid[$i]=$!
    record_pid $! "pgbouncer $i on $host"
    wait_until 10 answers_on "$host" 15432 ||
        fail "pgbouncer $i on $host does not listen on localhost:15432"
}

# Starts the instance of host i in the background, its standard error (the log) and output
# (the database diagnostics) in files of their own per start; `cpus` pins it with taskset.
instance_start() {
    local i="$1" cpus="${2:-}"
    starts[$i]=$((${starts[$i]:-0} + 1))
    local base="$work/h$i.${starts[$i]}"
    local pin=()
    [[ -n "$cpus" ]] && pin=(taskset -c "$cpus")
    nsenter --net="/run/netns/$prefix-h$i" "${pin[@]}" env -i PATH=/usr/bin:/bin VESK_DB_PASSWORD="$password" \
        "$VESK_TEST_BINARY" >"$base.out" 2>"$base.err" &
    instancePid[$i]=$!
    record_pid $! "instance on h$i"
}
instance_log() { echo "$work/h$1.${starts[$1]}.err"; }
instance_out() { echo "$work/h$1.${starts[$1]}.out"; }

instance_serving() {
    grep -q 'Starting server\.' "$(instance_log "$1")" &&
        answers_on client 8080 "$(host_ip "$1")"
}
wait_serving() {
    local i="$1"
    wait_while_alive "${instancePid[$i]}" 30 instance_serving "$i" && return 0
    alive "${instancePid[$i]}" ||
        fail "the instance on h$i ended at start: $(cat "$(instance_log "$i")")"
    fail "the instance on h$i does not serve"
}

instance_kill() {
    local i="$1" signal="${2:-KILL}"
    kill "-$signal" "${instancePid[$i]}"
    wait "${instancePid[$i]}" 2>/dev/null || true
    forget_pid "${instancePid[$i]}"
    unset "instancePid[$i]"
}

# HAProxy on the lb host with deploy/haproxy.cfg, the instances' addresses put in, its chroot
# and its admin socket ($adminSocket) in the work folder. Its log goes to the syslog socket in
# its chroot as shipped, where socat, standing in for the system's syslog, writes each
# datagram as a line to $work/haproxy.log; the one change besides the paths is the format of
# the lines, HAProxy's ISO time to the microsecond in place of the syslog header's second, for
# the failover case's timings.
# haproxyArgs: more of HAProxy's options (-W, master and worker, for the reload cases).
adminSocket=
haproxyArgs=()
haproxy_up() {
    local cpus="${1:-}" cfg="$work/haproxy.cfg" i
    cp "$VESK_SOURCE_DIR/deploy/haproxy.cfg" "$cfg"
    for i in 1 2 3; do
        substitute "$cfg" "192.0.2.1$i:8080" "$(host_ip "$i"):8080"
    done
    front_tls_config "$cfg"
    ! grep -q '192\.0\.2\.' "$cfg" || fail "an example address is left in haproxy.cfg"
    adminSocket="$work/admin.sock"
    substitute "$cfg" "chroot /var/lib/haproxy" "chroot $work/lbroot"
    substitute "$cfg" "stats socket /run/haproxy/admin.sock" "stats socket $adminSocket"
    substitute "$cfg" "log /dev/log local0" "log /dev/log format iso local0"
    substitute "$cfg" "server-state-file /var/lib/haproxy/server-state" "server-state-file $work/server-state"
    # The cases read a line per request (which server answered, when, after how many tries), so
    # the two settings that keep the shipped log to failed and abnormal requests are taken out
    # (tests/systemd/front-log checks them under a real journald).
    substitute "$cfg" "    option dontlog-normal" "    no option dontlog-normal"
    substitute "$cfg" "    http-response set-log-level silent if { status 501 }" ""
    on lb haproxy -c -q -f "$cfg" || fail "haproxy -c refuses the configuration"
    syslog_up
    local pin=()
    [[ -n "$cpus" ]] && pin=(taskset -c "$cpus")
    nsenter --net="/run/netns/$prefix-lb" "${pin[@]}" haproxy -db "${haproxyArgs[@]}" -f "$cfg" \
        >"$work/haproxy.out" 2>"$work/haproxy.err" &
    haproxyPid=$!
    record_pid $! "haproxy"
    wait_until 10 answers_on lb 8404 ||
        fail "haproxy does not serve its statistics"
}

# The receiving end of HAProxy's /dev/log, in the lb host's network namespace (whose queue
# length for datagram sockets the socket takes): net.unix.max_dgram_qlen 4096 there, eight times
# what systemd sets on a Debian host (512; the kernel's default is 10), as the cases log every
# request, which the shipped front does not: at 80,000 requests a second 512 lines are 6 ms of
# them, and with 512 the throughput case saw HAProxy drop up to 530 lines in a run of three
# instances. The socket is open to all, as
# HAProxy sends from its chroot as the user haproxy. ${pins[log]}, when set, pins it with
# taskset. It runs at nice -10: it stands for the host's syslog daemon, and on a machine that
# runs other work beside the test (its cores shared), a receiver put off its core for 10 ms
# lets HAProxy's sends meet a full socket, which HAProxy counts as dropped lines.
syslog_up() {
    mkdir -p "$work/lbroot/dev"
    on lb sysctl -q -w net.unix.max_dgram_qlen=4096
    local pin=()
    [[ -n "${pins[log]:-}" ]] && pin=(taskset -c "${pins[log]}")
    nsenter --net="/run/netns/$prefix-lb" "${pin[@]}" nice -n -10 socat -u \
        "UNIX-RECV:$work/lbroot/dev/log,mode=666" "OPEN:$work/haproxy.log,creat,append" \
        2>"$work/syslog.err" &
    record_pid $! "socat for HAProxy's log"
    wait_until 5 test -S "$work/lbroot/dev/log" || fail "no syslog socket for HAProxy"
}

# One command on HAProxy's admin socket; prints its answer.
admin_command() {
    echo "$1" | socat -t 5 stdio "UNIX-CONNECT:$adminSocket"
}
# One field of HAProxy's "show info" (DroppedLogs, CurrConns, ...).
haproxy_info() {
    admin_command "show info" | awk -F': ' -v f="$1" '$1 == f { print $2 }'
}

# The state HAProxy gives each instance (UP, DOWN, "UP 1/2", ...), as "host1=UP host2=DOWN ...".
server_states() {
    on lb curl -sf --max-time 5 'http://127.0.0.1:8404/stats;csv' | awk -F, '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == "status") col = i; next }
        $1 == "instances" && $2 ~ /^host/ { printf "%s%s=%s", sep, $2, $col; sep = " " }'
}
states_are() { [[ "$(server_states)" == "$1" ]]; }
wait_states() {
    wait_until "${2:-20}" states_are "$1" || fail "HAProxy's servers are '$(server_states)', expected '$1'"
}

# One counter of HAProxy's for server hostN, from its statistics (stot: the requests sent to
# it, hrsp_5xx: its answers of status 5xx, ...).
# server_counter BACKEND COLUMN gives the backend's own.
server_counter() {
    local name="host$1"
    [[ "$1" == BACKEND ]] && name=BACKEND
    on lb curl -sf --max-time 5 'http://127.0.0.1:8404/stats;csv' | awk -F, -v s="$name" -v c="$2" '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == c || $i == "# " c) col = i; next }
        $1 == "instances" && $2 == s { print $col }'
}

# The requests HAProxy has given each instance (stot, a request sent again counted on each it
# went to), as "host1 host2 host3", from one reading of its statistics.
servers_given() {
    on lb curl -sf --max-time 5 'http://127.0.0.1:8404/stats;csv' | awk -F, '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == "stot") col = i; next }
        $1 == "instances" && $2 ~ /^host[123]$/ { given[$2] = $col }
        END { print given["host1"], given["host2"], given["host3"] }'
}

# One counter of HAProxy's front "journal" (req_tot: the HTTP requests it took, ...).
frontend_counter() {
    on lb curl -sf --max-time 5 'http://127.0.0.1:8404/stats;csv' | awk -F, -v c="$1" '
        NR == 1 { for (i = 1; i <= NF; i++) if ($i == c || $i == "# " c) col = i; next }
        $1 == "journal" && $2 == "FRONTEND" { print $col }'
}

# wrk from the client host through HAProxy for `seconds`, in the background, as the load
# called `name` (several may run at once); load_wait waits for it and puts its WRK line
# (load.lua, through bench/wrk/journal.lua) in $loadLine. Extra arguments go before wrk (taskset). $loadTarget, when set,
# sends the load to that address instead of HAProxy's; $loadUrl to that URL (HAProxy's
# HTTPS). Both run in this shell,
# not in $(...), which could not wait for wrk.
declare -A wrkPid=()
load_start() {
    local name="$1" seconds="$2" connections="$3" mix="$4"
    shift 4
    nsenter --net="/run/netns/$prefix-client" env SCALEOUT_MIX="$mix" \
        LUA_PATH="$VESK_SOURCE_DIR/bench/wrk/?.lua;;" "$@" wrk -t 2 -c "$connections" \
        -d "${seconds}s" --timeout 5s -s "$here/load.lua" "${loadUrl:-http://${loadTarget:-$lbIp}:8080/}" \
        >"$work/wrk-$name.txt" 2>&1 &
    wrkPid[$name]=$!
    record_pid $! "wrk $name"
}
load_wait() {
    local name="$1" status=0 out="$work/wrk-$1.txt"
    wait "${wrkPid[$name]}" || status=$?
    forget_pid "${wrkPid[$name]}"
    ((status == 0)) || fail "wrk $name (exit $status): $(cat "$out")"
    loadLine=$(grep '^WRK ' "$out") || fail "no WRK line from wrk $name: $(cat "$out")"
    echo "$name: $loadLine"
}
load() {
    load_start "$@"
    load_wait "$1"
}
# The requests of a WRK line that got no right answer: wrong ones and broken connections.
failed_of() {
    echo $(($(field "$1" wrong) + $(field "$1" connect) + $(field "$1" read) + $(field "$1" write) +
        $(field "$1" timeout)))
}

# A mixed load's result line as the cases print it: what was answered right, and what failed.
load_answers() {
    echo "GET $(field "$1" get), DELETE $(field "$1" delete), POST $(field "$1" post), malformed POST $(field "$1" badpost) answered right; wrong $(field "$1" wrong), connect $(field "$1" connect), read $(field "$1" read), write $(field "$1" write), timeout $(field "$1" timeout)"
}

# Fails unless every kind of request of a mixed load's result line was answered at least once.
each_kind_answered() {
    local kind
    for kind in get delete post badpost; do
        (($(field "$1" "$kind") > 0)) || fail "no $kind answered: $1"
    done
}

# HAProxy's request log as "accept_ms end_ms server retries status method client", one request
# a line;
# then its server events as "event time_ms server state".
request_log() {
    TZ=UTC awk '
        BEGIN { OFMT = CONVFMT = "%.0f"; split("Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec", m, " ")
                for (i = 1; i <= 12; i++) month[m[i]] = i }
        $4 == "journal" {
            split(substr($3, 2, length($3) - 2), d, /[\/:.]/)
            accept = mktime(d[3] " " month[d[2]] " " d[1] " " d[4] " " d[5] " " d[6]) * 1000 + d[7]
            split($6, t, "/")
            split($12, c, "/")
            sub(/^\+/, "", c[5])
            split($5, b, "/")
            print accept, accept + t[5], b[2], c[5], $7, substr($14, 2), $2
        }
        $2 == "Server" && $3 ~ /^instances\// {
            split($1, d, /[-T:.+]/)
            at = mktime(d[1] " " d[2] " " d[3] " " d[4] " " d[5] " " d[6]) * 1000 + int(d[7] / 1000)
            split($3, b, "/")
            print "event", at, b[2], $5
        }' "$work/haproxy.log"
}

# Access-log lines of the journal routes in a log, leaving out HAProxy's health checks.
access_lines() {
    grep -E ' (GET|POST|DELETE) /api/v1/journal/entry/[^ ]* [A-Za-z]+JournalEntryForDate ' "$@" |
        grep -vc '?check=haproxy' || true
}
