# The throughput case of tests/scaleout/run, which sources this file.

# User plus system CPU time of a process, in clock ticks.
cpuTicks() {
    local stat
    stat=$(cat "/proc/$1/stat" 2>/dev/null) || { echo 0; return; }
    stat=${stat##*) }
    set -- $stat
    echo $((${12} + ${13}))
}

# Busy and total clock ticks of each CPU so far, as "cpuN busy total" lines (/proc/stat; idle
# and I/O wait are not busy).
cpuTimes() {
    awk '$1 ~ /^cpu[0-9]+$/ { total = 0; for (i = 2; i <= NF; i++) total += $i
                              print $1, total - $5 - $6, total }' /proc/stat
}

# One run of wrk through HAProxy with `n` instances serving (or, with n=direct, straight to
# the first instance); prints, and adds to the file `report`, req/s, the CPU each process used in percent of one core over the
# middle of the run, how busy each of the cores was (with other processes of the machine too),
# and the limit: the cores whose processes used 90 % or more of them.
throughputRun() {
    local n="$1" seconds="$2" wrkCpu="$3" report="$4"
    local i count=$n
    [[ "$n" == direct ]] && count=1
    local states=""
    for i in 1 2 3; do
        if ((i <= count)); then
            running "${instancePid[$i]:-0}" || { instanceStart "$i" "${pins[$i]}"; waitServing "$i"; }
            states+="host$i=UP "
        else
            [[ -n "${instancePid[$i]:-}" ]] && instanceKill "$i" TERM
            states+="host$i=DOWN "
        fi
    done
    waitStates "${states% }" 100
    local names=(wrk) cores=("$wrkCpu") pids=()
    [[ "$n" != direct ]] && { names+=(haproxy); cores+=("${pins[lb]}"); }
    for ((i = 1; i <= count; i++)); do names+=("h$i"); cores+=("${pins[$i]}"); done
    if [[ "$n" == direct ]]; then
        loadTarget=$(hostIp 1) loadStart get "$seconds" 64 get taskset -c "$wrkCpu"
    else
        loadStart get "$seconds" 64 get taskset -c "$wrkCpu"
    fi
    pids=("${wrkPid[get]}")
    [[ "$n" != direct ]] && pids+=("$haproxyPid")
    for ((i = 1; i <= count; i++)); do pids+=("${instancePid[$i]}"); done
    sleep 1
    local before=() after=() t0 t1
    t0=$(nowUs)
    cpuTimes >"$work/cpu.before"
    for i in "${!pids[@]}"; do before[i]=$(cpuTicks "${pids[i]}"); done
    sleep $((seconds - 2))
    t1=$(nowUs)
    cpuTimes >"$work/cpu.after"
    for i in "${!pids[@]}"; do after[i]=$(cpuTicks "${pids[i]}"); done
    loadWait get >/dev/null
    (($(failedOf "$loadLine") == 0)) || fail "wrong answers: $loadLine"
    local tick rate cpu="" pct
    declare -A onCore=() who=()
    tick=$(getconf CLK_TCK)
    rate=$(($(field "$loadLine" get) * 1000000 / $(field "$loadLine" duration_us)))
    for i in "${!pids[@]}"; do
        pct=$(((after[i] - before[i]) * 100 * 1000000 / tick / (t1 - t0)))
        cpu+=" ${names[i]}=$pct%"
        onCore[${cores[i]}]=$((${onCore[${cores[i]}]:-0} + pct))
        who[${cores[i]}]="${who[${cores[i]}]:+${who[${cores[i]}]}+}${names[i]}"
    done
    local limit="" c busy=""
    for c in "${!onCore[@]}"; do
        ((onCore[$c] >= 90)) && limit+="${limit:+, }${who[$c]} (core $c ${onCore[$c]}%)"
        busy+=" $c=$(awk -v c="cpu$c" '$1 == c' "$work/cpu.before" "$work/cpu.after" |
            awk 'NR == 1 { b = $2; t = $3 } NR == 2 { printf "%d%%", ($2 - b) * 100 / ($3 - t) }')"
    done
    echo "THROUGHPUT instances=$n req/s=$rate cpu:$cpu cores busy:$busy limit: ${limit:-none at 90 %}" |
        tee -a "$report"
}

# Requests per second with one, two and three instances, each process pinned with taskset:
# SCALEOUT_CPUS lists the cores (default 11,12,13,14 when the machine has them), the first for
# wrk (two threads), the second for HAProxy, the rest for the instances in turn (one event loop
# each, as an instance runs one per core it may use). A first run sends wrk straight to one
# instance, to show what one instance takes without HAProxy. SCALEOUT_ROUNDS repeats the set
# (default 1), SCALEOUT_SECONDS is the length of a run (default 6). The lines go to
# $VESK_SCALEOUT_REPORT too, when set. Figures only: nothing here is a bound on speed.
throughputCase() {
    local cpus="${SCALEOUT_CPUS:-}"
    if [[ -z "$cpus" ]]; then
        if (($(lastCpu) >= 14)); then cpus=11,12,13,14; else cpus=$(lastCpu); fi
    fi
    IFS=, read -r -a list <<<"$cpus"
    local wrkCpu=${list[0]} lbCpu=${list[1]:-${list[0]}} i
    local rest=("${list[@]:2}")
    ((${#rest[@]})) || rest=("$lbCpu")
    for i in 1 2 3; do pins[$i]=${rest[(i - 1) % ${#rest[@]}]}; done
    pins[lb]=$lbCpu
    echo "cores: wrk $wrkCpu, HAProxy $lbCpu, instances ${pins[1]} ${pins[2]} ${pins[3]}"
    exampleUp
    local seconds=${SCALEOUT_SECONDS:-6} rounds=${SCALEOUT_ROUNDS:-1} round n
    ((seconds >= 3 && seconds <= 60 && rounds >= 1 && rounds <= 10)) ||
        fail "SCALEOUT_SECONDS 3 to 60, SCALEOUT_ROUNDS 1 to 10"
    local report="${VESK_SCALEOUT_REPORT:-/dev/null}"
    echo "Scale-out throughput (tests/scaleout), cores: wrk $wrkCpu, HAProxy $lbCpu, instances ${pins[1]} ${pins[2]} ${pins[3]}" >"$report"
    for ((round = 1; round <= rounds; round++)); do
        for n in direct 1 2 3; do throughputRun "$n" "$seconds" "$wrkCpu" "$report"; done
    done
}
