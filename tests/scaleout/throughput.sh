# shellcheck shell=bash
# shellcheck disable=SC2154 # sourced by run after hosts.sh, which sets work, prefix, loadLine and pins
# The throughput case of tests/scaleout/run, which sources this file.

# Context switches of a process so far, all its threads, voluntary and not: how often it went
# to sleep or was put off its core.
ctx_switches() {
    { cat /proc/"$1"/task/*/status 2>/dev/null || true; } |
        awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }'
}

# Busy and total clock ticks of each CPU so far, as "cpuN busy total" lines (/proc/stat; idle
# and I/O wait are not busy).
cpu_times() {
    awk '$1 ~ /^cpu[0-9]+$/ { total = 0; for (i = 2; i <= NF; i++) total += $i
                              print $1, total - $5 - $6, total }' /proc/stat
}

# A fixed share of one core for the instance of host i: a CPU cgroup of this run's own with a
# CFS quota (cgroup v2's cpu.max where the cpu controller is enabled for children of the root,
# otherwise the v1 cpu hierarchy), made once and removed by clean_up. The period is 10 ms, not
# the default 100 ms, so that a throttled instance waits milliseconds, not tens of them. Prints nothing and
# returns 1 where neither can be written: the instance then runs without a cap.
cpu_cap() {
    local i="$1" percent="$2" dir
    dir=${capGroups[$i]:-}
    if [[ -z "$dir" ]]; then
        local v2=/sys/fs/cgroup v1=/sys/fs/cgroup/cpu
        [[ -d /sys/fs/cgroup/unified ]] && v2=/sys/fs/cgroup/unified
        if grep -qw cpu "$v2/cgroup.subtree_control" 2>/dev/null; then
            dir="$v2/vesk-scaleout-$prefix-h$i"
            mkdir "$dir" 2>/dev/null || return 1
            capGroups[$i]=$dir
            echo "$((percent * 100)) 10000" >"$dir/cpu.max" || return 1
        elif [[ -w "$v1/cpu.cfs_quota_us" ]]; then
            dir="$v1/vesk-scaleout-$prefix-h$i"
            mkdir "$dir" 2>/dev/null || return 1
            capGroups[$i]=$dir
            { echo 10000 >"$dir/cpu.cfs_period_us" && echo "$((percent * 100))" >"$dir/cpu.cfs_quota_us"; } ||
                return 1
        else
            return 1
        fi
    fi
    echo "${instancePid[$i]}" >"$dir/cgroup.procs"
}
declare -A capGroups=()
# clean_up calls this once every process has ended.
remove_cpu_caps() {
    local dir
    for dir in "${capGroups[@]}"; do rmdir "$dir" 2>/dev/null || echo "could not remove $dir" >&2; done
}

# Requests host i has answered so far in a run of `n`: HAProxy's count of what it sent there, or
# with n=direct the lines of the instance's log (its access lines, but for one line a second of
# the health checks; counted fast, as this runs while wrk does).
served_by() {
    if [[ "$1" == direct ]]; then
        wc -l <"$(instance_log "$2")"
    else
        server_counter "$2" stot
    fi
}

# One run of wrk through HAProxy with `n` instances serving (or, with n=direct, straight to
# the first instance), to HAProxy's plain port or, with `front` https, to its HTTPS (HTTP/1.1
# over TLS 1.3, one handshake per connection, at wrk's start); prints, and adds to the file
# `report`: req/s, wrk's 99th percentile of latency, the CPU each process used over the middle
# of the run in percent of one core (HAProxy with all its threads), HAProxy's CPU per request
# (its CPU time over the requests it sent on in the same time), how busy each core of the run
# was (with other processes of the machine too), and the limit: the processes that used 90 % or
# more of what they may (their cores, or an instance's share).
throughput_run() {
    local n="$1" seconds="$2" report="$3" front="${4:-http}"
    local i count=$n
    [[ "$n" == direct ]] && count=1
    local states=""
    for i in 1 2 3; do
        if ((i <= count)); then
            if ! alive "${instancePid[$i]:-0}"; then
                instance_start "$i" "${pins[$i]}"
                wait_serving "$i"
                [[ -n "$share" ]] && cpu_cap "$i" "$share"
            fi
            states+="host$i=UP "
        else
            [[ -n "${instancePid[$i]:-}" ]] && instance_kill "$i" TERM
            states+="host$i=DOWN "
        fi
    done
    wait_states "${states% }" 10
    local names=(wrk) allowed=($(($(cpu_list "${pins[wrk]}" | wc -l) * 100))) pids=()
    [[ "$n" != direct ]] && { names+=(haproxy); allowed+=($(($(cpu_list "${pins[lb]}" | wc -l) * 100))); }
    for ((i = 1; i <= count; i++)); do names+=("h$i"); allowed+=("${share:-100}"); done
    local dropped
    dropped=$(haproxy_info DroppedLogs)
    if [[ "$n" == direct ]]; then
        loadTarget=$(host_ip 1) load_start get "$seconds" 64 get taskset -c "${pins[wrk]}"
    elif [[ "$front" == https ]]; then
        loadUrl="https://$lbIp:443/" load_start get "$seconds" 64 get taskset -c "${pins[wrk]}"
    else
        load_start get "$seconds" 64 get taskset -c "${pins[wrk]}"
    fi
    pids=("${wrkPid[get]}")
    [[ "$n" != direct ]] && pids+=("$haproxyPid")
    for ((i = 1; i <= count; i++)); do pids+=("${instancePid[$i]}"); done
    sleep 1
    local before=() after=() t0 t1
    t0=$(now_us)
    cpu_times >"$work/cpu.before"
    local switchesBefore=() switchesAfter=() servedBefore=() servedAfter=()
    for i in "${!pids[@]}"; do
        before[i]=$(proc_ticks "${pids[i]}")
        switchesBefore[i]=$(ctx_switches "${pids[i]}")
    done
    for ((i = 1; i <= count; i++)); do servedBefore[i]=$(served_by "$n" "$i"); done
    sleep $((seconds - 2))
    t1=$(now_us)
    cpu_times >"$work/cpu.after"
    for i in "${!pids[@]}"; do
        after[i]=$(proc_ticks "${pids[i]}")
        switchesAfter[i]=$(ctx_switches "${pids[i]}")
    done
    for ((i = 1; i <= count; i++)); do servedAfter[i]=$(served_by "$n" "$i"); done
    load_wait get >/dev/null
    (($(failed_of "$loadLine") == 0)) || fail "wrong answers: $loadLine"
    [[ "$n" != direct ]] && inFlight=$((inFlight + $(field "$loadLine" sent) - $(field "$loadLine" get)))
    dropped=$(($(haproxy_info DroppedLogs) - dropped))
    local tick rate cpu="" pct limit=""
    tick=$(getconf CLK_TCK)
    rate=$(($(field "$loadLine" get) * 1000000 / $(field "$loadLine" duration_us)))
    for i in "${!pids[@]}"; do
        pct=$(((after[i] - before[i]) * 100 * 1000000 / tick / (t1 - t0)))
        cpu+=" ${names[i]}=$pct%"
        ((pct * 100 >= allowed[i] * 90)) && limit+="${limit:+, }${names[i]} ($pct% of ${allowed[i]}%)"
    done
    # Per instance: requests served per CPU-second, and context switches per 100 requests (how
    # many requests it took in at each wake-up, inverted), over the same middle of the run.
    local perCpu="" k served servedAll=0
    for ((i = 1; i <= count; i++)); do
        k=$((${#pids[@]} - count + i - 1))
        served=$((servedAfter[i] - servedBefore[i]))
        servedAll=$((servedAll + served))
        ((after[k] > before[k])) &&
            perCpu+=" h$i=$((served * tick / (after[k] - before[k])))/s,$(((switchesAfter[k] - switchesBefore[k]) * 100 / (served > 0 ? served : 1)))cs"
    done
    local c busy=""
    for c in $(cpu_list "${pins[wrk]},${pins[lb]},${pins[1]},${pins[2]},${pins[3]}" | sort -nu); do
        busy+=" $c=$(awk -v c="cpu$c" '$1 == c' "$work/cpu.before" "$work/cpu.after" |
            awk 'NR == 1 { b = $2; t = $3 } NR == 2 { printf "%d%%", ($2 - b) * 100 / ($3 - t) }')"
    done
    local lbPerRequest=-
    [[ "$n" != direct ]] && ((servedAll > 0)) &&
        lbPerRequest=$(awk -v t="$((after[1] - before[1]))" -v hz="$tick" -v r="$servedAll" \
            'BEGIN { printf "%.1f", t * 1000000 / hz / r }')
    echo "THROUGHPUT instances=$n front=$front req/s=$rate p99_us=$(field "$loadLine" p99_us) cpu:$cpu haproxy_us_per_request=$lbPerRequest per instance CPU-second and switches per 100 requests:$perCpu cores busy:$busy limit: ${limit:-none at 90 %} dropped_logs=$dropped" |
        tee -a "$report"
    # Capped instances leave HAProxy room, and then it must keep every line. Uncapped (no CPU
    # cgroup to write, as in a bare root) HAProxy itself is the limit and logs as fast as it can
    # serve, faster than a receiver that shares the machine may take in: the count is shown
    # and allowed for, not held against the example.
    if [[ -n "$share" ]]; then
        ((dropped == 0)) || fail "HAProxy dropped $dropped log lines"
    else
        droppedUncapped=$((droppedUncapped + dropped))
    fi
}

# Requests per second with one, two and three instances, each process pinned with taskset and
# each instance capped to a fixed share of one core, so that HAProxy, with cores enough, is not
# the limit: per request it spends about two and a half times what an instance does.
# SCALEOUT_WRK_CPUS, SCALEOUT_LB_CPUS, SCALEOUT_HOST_CPUS and SCALEOUT_LOG_CPUS (the receiver of
# HAProxy's log) are taskset lists; by default the last nine of the cores this process may run
# on, two for wrk, three for HAProxy, one per instance and one for the log (6-7, 8-10, 11,12,13
# and 14 on a machine of 15 cores that gives it all), and every one of them for each where it
# is given fewer: never a core it was not given. The instances
# take the host list's cores in turn, one event loop each. SCALEOUT_SHARE is an instance's
# share of its core in percent (default 30; 100 is no cap). A first run sends wrk straight to
# one instance, to show what one instance takes without HAProxy; then wrk goes through
# HAProxy's plain port and then through its HTTPS, with one, two and three instances each
# time. SCALEOUT_ROUNDS repeats the
# set (default 1), SCALEOUT_SECONDS is the length of a run (default 6). The lines go to
# $VESK_SCALEOUT_REPORT too, when set. Figures only: nothing here is a bound on speed; but every
# answer must be right and HAProxy must not drop a log line.
throughput_case() {
    local all wrkDefault lbDefault hostDefault logDefault given
    all=$(awk '/^Cpus_allowed_list:/ { print $2 }' /proc/self/status)
    mapfile -t given < <(allowed_cpus | sort -n | tail -n 9)
    if ((${#given[@]} == 9)); then
        wrkDefault=${given[0]},${given[1]} lbDefault=${given[2]},${given[3]},${given[4]}
        hostDefault=${given[5]},${given[6]},${given[7]} logDefault=${given[8]}
    else
        wrkDefault=$all lbDefault=$all hostDefault=$all logDefault=$all
    fi
    pins[wrk]=${SCALEOUT_WRK_CPUS:-$wrkDefault}
    pins[lb]=${SCALEOUT_LB_CPUS:-$lbDefault}
    pins[log]=${SCALEOUT_LOG_CPUS:-$logDefault}
    local hostCpus i
    mapfile -t hostCpus < <(cpu_list "${SCALEOUT_HOST_CPUS:-$hostDefault}")
    for i in 1 2 3; do pins["$i"]=${hostCpus[(i - 1) % ${#hostCpus[@]}]}; done
    share=${SCALEOUT_SHARE:-30}
    ((share >= 5 && share <= 100)) || fail "SCALEOUT_SHARE 5 to 100"
    ((share == 100)) && share=
    local seconds=${SCALEOUT_SECONDS:-6} rounds=${SCALEOUT_ROUNDS:-1} round n
    ((seconds >= 3 && seconds <= 60 && rounds >= 1 && rounds <= 10)) ||
        fail "SCALEOUT_SECONDS 3 to 60, SCALEOUT_ROUNDS 1 to 10"
    example_up
    local capped="each capped to ${share:-100} % of one core"
    if [[ -n "$share" ]]; then
        for i in 1 2 3; do cpu_cap "$i" "$share" || { capped="uncapped (no CPU cgroup to write)"; share=; break; }; done
    fi
    local layout
    layout="cores: wrk ${pins[wrk]}, HAProxy ${pins[lb]} ($(haproxy_info Nbthread) threads), its log ${pins[log]}, instances ${pins[1]} ${pins[2]} ${pins[3]}, $capped"
    echo "$layout"
    local report="${VESK_SCALEOUT_REPORT:-/dev/null}"
    echo "Scale-out throughput (tests/scaleout), $layout" >"$report"
    for ((round = 1; round <= rounds; round++)); do
        for n in direct 1 2 3; do throughput_run "$n" "$seconds" "$report"; done
        for n in 1 2 3; do throughput_run "$n" "$seconds" "$report" https; done
    done
    # Every request through HAProxy has its line: as many in the log as the front counted, but
    # at most those that wrk left without an answer when it stopped (a request its client gave
    # up before the answer may have no line).
    sleep 1
    local lines requests
    # The front is "journal" on a line of the plain port, "journal~" on one of TLS.
    lines=$(awk '$4 == "journal" || $4 == "journal~"' "$work/haproxy.log" | wc -l)
    requests=$(frontend_counter req_tot)
    echo "HAProxy's log: $lines request lines, its front counted $requests requests, wrk left $inFlight without an answer; DroppedLogs $(haproxy_info DroppedLogs)"
    ((lines <= requests && lines >= requests - inFlight - droppedUncapped)) ||
        fail "$lines log lines for $requests requests, of which $inFlight were left unanswered"
}
share=
inFlight=0
droppedUncapped=0
