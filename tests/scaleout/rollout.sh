# shellcheck shell=bash
# shellcheck disable=SC2154,SC2034,SC2004 # sourced by run after scripts/lib.sh and hosts.sh,
# which set work, prefix, password, adminSocket and haproxyPid, read haproxyArgs and starts,
# and declare instancePid and starts associative
# The cases of tests/scaleout/run that follow an operator through a release: HAProxy reloaded
# under load, the health check changed for a release that answers it otherwise, and a canary
# restarted alone with deploy/rolling-restart.

dropins="$VESK_SOURCE_DIR/deploy/haproxy.service.d"

# The commands KEY= of deploy/haproxy.service.d/reload.conf (ExecStartPre, ExecReload), one a
# line, as this run's load balancer runs them: the paths of this run and the values of the
# unit's variables put in. A list of ExecReload= must start with the empty line that takes
# Debian's away, or systemd would run both.
unit_commands() {
    local key="$1" file="$dropins/reload.conf" lines line
    mapfile -t lines < <(sed -n "s/^$key=//p" "$file")
    ((${#lines[@]})) || fail "no $key= in $(basename "$file")"
    if [[ "$key" == ExecReload ]]; then
        [[ -z "${lines[0]}" ]] || fail "reload.conf's ExecReload= list does not start by emptying Debian's"
        lines=("${lines[@]:1}")
    fi
    for line in "${lines[@]}"; do
        line=${line//\$CONFIG/$work/haproxy.cfg}
        line=${line//\$EXTRAOPTS/}
        line=${line//\$MAINPID/$haproxyPid}
        line=${line//\/run\/haproxy\/admin.sock/$adminSocket}
        line=${line//\/var\/lib\/haproxy\/server-state/$work/server-state}
        echo "$line"
    done
}

# HAProxy as Debian's unit runs it, master and worker (-W): the start's ExecStartPre first.
master_up() {
    haproxyArgs=(-W)
    local line
    while IFS= read -r line; do sh -c "$line" || fail "ExecStartPre failed: $line"; done \
        < <(unit_commands ExecStartPre)
}

# `systemctl reload haproxy`: the unit's ExecReload commands in turn, on the load balancer; then
# waits until a new worker answers on the admin socket. Prints the old and the new worker.
worker_pid() { haproxy_info Pid 2>/dev/null || true; }
new_worker() { local pid; pid=$(worker_pid); [[ -n "$pid" && "$pid" != "$1" ]]; }
haproxy_reload() {
    local old line
    old=$(worker_pid)
    [[ -n "$old" ]] || fail "no worker answers before the reload"
    while IFS= read -r line; do
        on lb sh -c "$line" || fail "the reload's command failed: $line"
    done < <(unit_commands ExecReload)
    wait_until 10 new_worker "$old" || fail "no new worker 10 s after the reload"
    wait_until 10 answers_on lb 8404 || fail "no statistics after the reload"
    echo "worker $old replaced by $(worker_pid)"
}

# Reloads under keep-alive load of every method, with host2 in maintenance: no request may
# fail, and host2 must stay in maintenance through each reload, sent nothing (the new worker's
# counters start at 0, so any request it sent host2 would show).
reload_case() {
    master_up
    example_up
    load_start mixed 20 32 all
    sleep 2
    [[ -z "$(admin_command "set server instances/host2 state maint" | tr -d '\n')" ]] ||
        fail "host2 could not be put in maintenance"
    wait_states "host1=UP host2=MAINT host3=UP" 5
    local r
    for r in 1 2 3; do
        sleep 3
        echo "reload $r: $(haproxy_reload)"
        sleep 0.5
        states_are "host1=UP host2=MAINT host3=UP" || fail "after reload $r the servers are $(server_states)"
    done
    alive "${wrkPid[mixed]}" || fail "the load ended before the reloads did"
    load_wait mixed
    local line=$loadLine
    echo "3 reloads under 32 keep-alive connections: $(load_answers "$line")"
    (($(failed_of "$line") == 0)) || fail "requests failed in the reloads: $line"
    each_kind_answered "$line"
    local sent
    sent=$(server_counter 2 stot)
    echo "host2 in maintenance through the reloads; the last worker sent it $sent requests; states $(server_states)"
    ((sent == 0)) || fail "host2 was sent $sent requests while in maintenance"
    [[ -z "$(admin_command "set server instances/host2 state ready" | tr -d '\n')" ]] ||
        fail "host2 could not be put back"
    wait_states "host1=UP host2=UP host3=UP" 10
    load mixed 2 24 all
    (($(failed_of "$loadLine") == 0)) || fail "requests failed after the reloads: $loadLine"
    (($(server_counter 2 stot) > 0)) || fail "host2 got nothing once out of maintenance"
}

# The health check's lines for `which` (rollout, after), from the comment of
# deploy/haproxy.cfg that gives them, put in place of the check's expect lines of this run's
# configuration.
set_check() {
    local which="$1" cfg="$work/haproxy.cfg" lines
    lines=$(sed -n "s/^    #   $which: *\(http-check expect .*\)$/    \1/p" "$VESK_SOURCE_DIR/deploy/haproxy.cfg")
    [[ -n "$lines" ]] || fail "deploy/haproxy.cfg gives no '$which:' lines for the check"
    grep -q '^    http-check send ' "$cfg" || fail "no http-check send line in haproxy.cfg"
    awk -v lines="$lines" '
        /^    http-check expect / { next }
        { print }
        /^    http-check send / { print lines }' "$cfg" >"$cfg.new"
    mv "$cfg.new" "$cfg"
    echo "check ($which): $(grep '^    http-check expect ' "$cfg" | sed 's/^ *//' | paste -sd ';')"
}

# The new release on an instance host, for deploy/rolling-restart: `new-build hostN` ends that
# host's instance (SIGTERM) and starts the stand-in for a release that answers the check
# otherwise, returning once it serves. The stand-in is the program of this build, which knows
# no other answer, with a small HAProxy of the host's own in front of it on the host's :8080:
# that HAProxy answers the check's GET (?check=haproxy) as the new release would, 200 with the
# entry, and passes every other request to the program. The program runs in a network
# namespace of its own (hNapp), where the same HAProxy gives it the host's pgbouncer on
# localhost:15432. The PIDs go through $work/hN.pid and $work/hN.shim.
rollout_helper() {
    cat >"$work/new-build" <<EOS
#!/usr/bin/env bash
set -euo pipefail
fail_prefix=new-build
source "$VESK_SOURCE_DIR/scripts/lib.sh"
i=\${1#host}
[[ "\$i" =~ ^[123]\$ ]] || { echo "new-build: no host '\$1'" >&2; exit 2; }
old=\$(cat "$work/h\$i.pid")
kill -TERM "\$old"
wait_until 5 ended "\$old" || true
app="$prefix-h\${i}app"
ip netns add "\$app"
nsenter --net="/run/netns/\$app" ip link set dev lo up
cat >"$work/shim\$i.cfg" <<EOF
global
    maxconn 1000
defaults
    mode http
    option http-keep-alive
    timeout connect 1s
    timeout client 60s
    timeout server 10s
    timeout http-keep-alive 60s
listen release
    bind $net.1\$i:8080
    http-request return status 200 content-type application/json string '{"date":"1970-01-01","journal":""}' if { query -m sub check=haproxy }
    server program 127.0.0.1:8080 namespace \$app
listen database
    mode tcp
    timeout client 1h
    timeout server 1h
    bind 127.0.0.1:15432 namespace \$app
    server pgbouncer 127.0.0.1:15432
EOF
nsenter --net="/run/netns/$prefix-h\$i" haproxy -db -f "$work/shim\$i.cfg" >"$work/shim\$i.out" 2>&1 &
echo "\$!" >"$work/h\$i.shim"
shim_ready() {
    nsenter --net="/run/netns/\$app" bash -c "\$(declare -f port_answers); port_answers 15432"
}
wait_until 5 shim_ready || fail "no HAProxy in front of host\$i's release: \$(cat "$work/shim\$i.out")"
base="$work/h\$i.release"
nsenter --net="/run/netns/\$app" env -i PATH=/usr/bin:/bin VESK_DB_PASSWORD="\$VESK_DB_PASSWORD" \\
    "$VESK_TEST_BINARY" >"\$base.out" 2>"\$base.err" &
new=\$!
echo "\$new" >"$work/h\$i.pid"
serving() {
    grep -qs 'Starting server\.' "\$base.err" &&
        nsenter --net="/run/netns/$prefix-h\$i" curl -sf --max-time 2 \\
            "http://$net.1\$i:8080/api/v1/journal/entry/1970-01-01?check=haproxy" | grep -q '"date":"1970-01-01"' &&
        [[ "\$(nsenter --net="/run/netns/$prefix-h\$i" curl -s --max-time 2 -o /dev/null -w '%{http_code}' \\
            "http://$net.1\$i:8080/api/v1/journal/entry/2020-02-29")" == 501 ]]
}
wait_while_alive "\$new" 30 serving && exit 0
alive "\$new" || fail "host\$i's new release ended at start: \$(cat "\$base.err")"
fail "host\$i's new release does not serve 30 s after its start"
EOS
    chmod 755 "$work/new-build"
    local i
    for i in 1 2 3; do echo "${instancePid[$i]}" >"$work/h$i.pid"; done
}

# The processes a helper started on host i, into this run's records, the ended instance reaped.
register_restarted() {
    local i="$1" pid
    pid=$(cat "$work/h$i.pid")
    [[ "$pid" != "${instancePid[$i]}" ]] || fail "host$i was not restarted"
    wait "${instancePid[$i]}" 2>/dev/null || true
    forget_pid "${instancePid[$i]}"
    instancePid[$i]=$pid
    record_pid "$pid" "instance on h$i (restarted)"
    starts[$i]=rolled
    if [[ -f "$work/h$i.shim" ]]; then record_pid "$(cat "$work/h$i.shim")" "HAProxy in front of h$i's release"; fi
}

# A release whose answer to the check differs, rolled out under load as deploy/README.md says:
# the check changed to accept both answers and HAProxy reloaded, every host upgraded with
# rolling-restart, the check narrowed to the new answer and HAProxy reloaded again. No request
# may fail, and every host must stay UP throughout.
checkchange_case() {
    master_up
    example_up
    hosts+=(h1app h2app h3app) # removed by clean_up with the others
    rollout_helper
    load_start mixed 24 24 all
    sleep 2
    set_check rollout
    echo "reload: $(haproxy_reload)"
    sleep 3 # three checks of each host or more, on the current build
    states_are "host1=UP host2=UP host3=UP" || fail "the rollout's check took hosts out: $(server_states)"
    VESK_DB_PASSWORD="$password" "$VESK_SOURCE_DIR/deploy/rolling-restart" --socket "$adminSocket" \
        -- "$work/new-build" '{name}' | tee "$work/rolling.txt" || fail "rolling-restart failed"
    local i
    for i in 1 2 3; do register_restarted "$i"; done
    set_check after
    echo "reload: $(haproxy_reload)"
    sleep 3
    states_are "host1=UP host2=UP host3=UP" || fail "the new release's check took hosts out: $(server_states)"
    alive "${wrkPid[mixed]}" || fail "the load ended before the rollout did"
    load_wait mixed
    local line=$loadLine
    echo "check changed, 3 hosts upgraded, check narrowed, under load: $(load_answers "$line")"
    (($(failed_of "$line") == 0)) || fail "requests failed in the rollout: $line"
    each_kind_answered "$line"
    # The new release's answer is the one the hosts give now.
    local answer
    answer=$(ask "http://$lbIp:8080/api/v1/journal/entry/1970-01-01?check=haproxy" GET - "X-None: x")
    echo "the check's GET through HAProxy now: $(tr '\n' ' ' <<<"$answer")"
    if [[ "$(head -n 1 <<<"$answer")" != 200 ]] || ! grep -qF '"date":"1970-01-01"' <<<"$answer"; then
        fail "the hosts do not answer as the new release: $answer"
    fi
}

# One server restarted alone, the canary, under load: deploy/rolling-restart --server host2
# restarts host2 and no other, and a name the backend does not have stops it before it takes
# any server out.
canary_case() {
    example_up
    rolling_helper
    load_start mixed 12 24 all
    sleep 2
    local before1="${instancePid[1]}" before3="${instancePid[3]}" out
    if out=$("$VESK_SOURCE_DIR/deploy/rolling-restart" --socket "$adminSocket" --server host9 \
        -- "$work/restart-instance" '{name}' 2>&1); then
        fail "rolling-restart --server host9 succeeded: $out"
    fi
    echo "--server host9: $out"
    grep -qF 'has no server host9' <<<"$out" || fail "not refused for the unknown name: $out"
    states_are "host1=UP host2=UP host3=UP" || fail "a server was taken out: $(server_states)"
    VESK_DB_PASSWORD="$password" "$VESK_SOURCE_DIR/deploy/rolling-restart" --socket "$adminSocket" \
        --server host2 -- "$work/restart-instance" '{name}' | tee "$work/rolling.txt" ||
        fail "rolling-restart --server host2 failed"
    grep -qx 'rolling-restart: 1 of the 3 servers of instances restarted: host2' "$work/rolling.txt" ||
        fail "not the one server named"
    register_restarted 2
    if [[ "$(cat "$work/h1.pid") $(cat "$work/h3.pid")" != "$before1 $before3" ]] ||
        ! alive "$before1" || ! alive "$before3"; then
        fail "host1 or host3 was restarted too"
    fi
    alive "${wrkPid[mixed]}" || fail "the load ended before the canary was back"
    load_wait mixed
    local line=$loadLine
    echo "canary host2 restarted alone under load (host1 and host3 kept PIDs $before1 and $before3): $(load_answers "$line")"
    (($(failed_of "$line") == 0)) || fail "requests failed with the canary: $line"
    (($(server_counter 2 eresp) == 0)) || fail "host2 left requests without an answer"
    wait_states "host1=UP host2=UP host3=UP" 10
}
