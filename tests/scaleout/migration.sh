# shellcheck shell=bash
# shellcheck disable=SC2154,SC2004 # sourced by run after scripts/lib.sh and hosts.sh, which
# set work, prefix and password and declare starts and instancePid associative
# The migration case of tests/scaleout/run, which sources this file.

# The journal table as PostgreSQL describes it: columns, indexes, constraints.
table_shape() {
    db_sql "SELECT column_name || ' ' || data_type || ' ' || is_nullable || ' ' || coalesce(column_default, '-')
           FROM information_schema.columns WHERE table_name = 'journals' ORDER BY ordinal_position"
    db_sql "SELECT indexdef FROM pg_indexes WHERE tablename = 'journals' ORDER BY indexname"
    db_sql "SELECT conname || ' ' || pg_get_constraintdef(oid) FROM pg_constraint
           WHERE conrelid = 'journals'::regclass ORDER BY conname"
}

# Starts the instances of h1..h3 at one moment: each shell waits to read a line from a FIFO
# that this shell holds open, and replaces itself with the program once it has one ($! stays
# the program's PID). The three lines are written once all three have the FIFO open.
has_gate_open() {
    local fd
    for fd in /proc/"$1"/fd/*; do
        [[ "$(readlink "$fd")" == "$gate" ]] && return 0
    done
    return 1
}
start_at_once() {
    gate="$work/gate"
    local i
    rm -f "$gate"
    mkfifo "$gate"
    exec 7<>"$gate"
    for i in 1 2 3; do
        starts[$i]=$((${starts[$i]:-0} + 1))
        bash -c 'read -r _ <"$1"; shift; exec "$@"' gate "$gate" \
            nsenter --net="/run/netns/$prefix-h$i" env -i PATH=/usr/bin:/bin VESK_DB_PASSWORD="$password" \
            "$VESK_TEST_BINARY" >"$(instance_out "$i")" 2>"$(instance_log "$i")" &
        instancePid[$i]=$!
        record_pid $! "instance on h$i"
    done
    for i in 1 2 3; do
        wait_until 10 has_gate_open "${instancePid[$i]}" || fail "the start of h$i does not wait at the gate"
    done
    printf 'go\ngo\ngo\n' >&7
    exec 7>&-
}

# The statements that failed in an instance's diagnostics (colour escapes and carriage returns
# taken out), as "error in statement", the statement cut at 40 characters.
failed_statements() {
    sed 's/\x1b\[[0-9;]*m//g; s/\r//g' "$1" | awk '
        / ERROR: / { error = substr($0, index($0, " ERROR: ") + 8); next }
        error != "" && /\[rows:/ { sub(/^.*\[rows:[^]]*\] /, ""); print error " in " substr($0, 1, 40); error = "" }'
}

# Three instances started at the same moment against an empty database, in several rounds.
# Each migrates the table; the table must come out as one instance alone makes it, and each
# instance serves. What each printed among its diagnostics (a failed statement) is shown.
migration_case() {
    net_up
    db_up
    local i round
    for i in 1 2 3; do bouncer_up "$i"; done
    instance_start 1
    wait_serving 1
    local shape
    shape=$(table_shape)
    [[ -n "$shape" ]] || fail "no journal table after one instance"
    echo "the table as one instance makes it:"
    # shellcheck disable=SC2001 # every line of it indented
    sed 's/^/  /' <<<"$shape"
    instance_kill 1 TERM
    local rounds=5 failedRounds=0 failures=0
    for ((round = 1; round <= rounds; round++)); do
        db_sql "DROP TABLE journals" >/dev/null
        start_at_once
        for i in 1 2 3; do wait_serving "$i"; done
        [[ "$(table_shape)" == "$shape" ]] || fail "round $round: the table is $(table_shape)"
        local line="round $round:" any=0 n
        for i in 1 2 3; do
            failed_statements "$(instance_out "$i")" >"$work/failed.txt"
            n=$(wc -l <"$work/failed.txt")
            (($(sed 's/\x1b\[[0-9;]*m//g' "$(instance_out "$i")" | grep -c ' ERROR: ' || true) == n)) ||
                fail "round $round, h$i: diagnostics not read as failed statements: $(cat "$(instance_out "$i")")"
            line+=" h$i $n failed;"
            ((n == 0)) || any=1
            failures=$((failures + n))
            sed "s/^/  round $round, h$i: /" "$work/failed.txt" >>"$work/diagnostics.txt"
            # The README (Deploy) names the failures to expect: keep it true.
            ! grep -vE '^(relation "journals" already exists \(SQLSTATE 42P07\)|type "journals" already exists \(SQLSTATE 42710\)|duplicate key value violates unique constraint "pg_type_typname_nsp_index" \(SQLSTATE 23505\)) in CREATE TABLE "journals" ' \
                "$work/failed.txt" || fail "round $round, h$i: a failure the README does not name"
        done
        failedRounds=$((failedRounds + any))
        echo "$line the table is right, all three serve"
        for i in 1 2 3; do instance_kill "$i" TERM; done
    done
    echo "rounds with a failed statement: $failedRounds of $rounds; failed statements: $failures"
    [[ -s "$work/diagnostics.txt" ]] && { echo "what they printed:"; cat "$work/diagnostics.txt"; }
    true
}
