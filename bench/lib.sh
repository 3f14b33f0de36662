# shellcheck shell=bash disable=SC2154,SC2034
# Helpers of bench/run: processes by PID, CPU lists, memory and CPU time from /proc, probes, wrk
# runs, medians. Sourced, not run. Uses bench/run's settings: $tmp, $bench_dir, $duration,
# $client_cpus, $wrk_threads.

say() { printf '%s\n' "$*"; }
fail() {
    printf 'bench: %s\n' "$*" >&2
    exit 1
}

# --- processes ----------------------------------------------------------------------------------
# Every process the run starts is remembered by PID, so clean-up ends exactly those.
pids=()

remember() { pids+=("$1"); }

forget() {
    local keep=() p
    for p in "${pids[@]}"; do
        [[ $p == "$1" ]] || keep+=("$p")
    done
    pids=("${keep[@]}")
}

# A zombie still has /proc/PID until it is reaped, so the state letter decides.
alive() {
    local line
    read -r line 2>/dev/null <"/proc/$1/stat" || return 1
    line=${line##*) }
    [[ ${line%% *} != Z ]]
}

# Stops one process we started: TERM, then KILL after five seconds; reaps it.
stop_pid() {
    local pid=$1 i
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 50; i++)); do
        alive "$pid" || break
        sleep 0.1
    done
    alive "$pid" && kill -KILL "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
    forget "$pid"
}

answering() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

# Waits up to $2 seconds for the port to accept while the process $3 lives.
wait_port() {
    local port=$1 seconds=$2 pid=$3 i
    for ((i = 0; i < seconds * 10; i++)); do
        answering "$port" && return 0
        alive "$pid" || return 1
        sleep 0.1
    done
    return 1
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

# --- CPUs ---------------------------------------------------------------------------------------
# "0-3,8" -> "0 1 2 3 8"
expand_cpus() {
    local part cpus=()
    for part in ${1//,/ }; do
        if [[ $part == *-* ]]; then
            mapfile -t -O "${#cpus[@]}" cpus < <(seq "${part%-*}" "${part#*-}")
        else
            cpus+=("$part")
        fi
    done
    echo "${cpus[*]}"
}

allowed_cpus() {
    local line
    while read -r line; do
        if [[ $line == Cpus_allowed_list:* ]]; then
            expand_cpus "${line#*:$'\t'}"
        fi
    done </proc/self/status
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

proc_ticks() { # PID -> user plus system clock ticks of the process, all its threads included
    local line fields
    read -r line 2>/dev/null <"/proc/$1/stat" || { echo 0; return 0; }
    read -ra fields <<<"${line##*) }"
    echo $((fields[11] + fields[12]))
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
# Runs one wrk measurement and sets wrk_line to the BENCH line of the scenario script. Not meant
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
    remember "$pid"
    wait "$pid" || rc=$?
    forget "$pid"
    ((rc == 0)) || { cat "$tmp/wrk.out" >&2; fail "wrk ended with status $rc"; }
    wrk_line=$(grep '^BENCH ' "$tmp/wrk.out") || { cat "$tmp/wrk.out" >&2; fail "wrk printed no result"; }
}

field() { # LINE NAME -> value of NAME=value
    local word
    for word in $1; do
        [[ $word == "$2="* ]] && { echo "${word#*=}"; return 0; }
    done
    echo 0
}

# --- tables -------------------------------------------------------------------------------------
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One column of the results file for one core count, scenario and server, one value a line.
result_values() { # CORES SCENARIO SERVER COLUMN
    awk -v n="$1" -v s="$2" -v w="$3" -v c="$4" '$1 == n && $2 == s && $3 == w { print $c }' "$tmp/results"
}

result_median() { result_values "$@" | median; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }'; }

# 1234567 -> 1,234,567 (whole numbers; the tables are read by people).
group() {
    awk -v n="$1" 'BEGIN { s = sprintf("%.0f", n); sign = ""
        if (substr(s, 1, 1) == "-") { sign = "-"; s = substr(s, 2) }
        out = ""; while (length(s) > 3) { out = "," substr(s, length(s) - 2) out; s = substr(s, 1, length(s) - 3) }
        print sign s out }'
}
