# shellcheck shell=bash
# shellcheck disable=SC2154 # sourced by run after scripts/lib.sh and hosts.sh, which set work,
# pgData and dbIp and declare instancePid
# The case of tests/scaleout/run for deploy/README.md's word on a TLS failure to the database:
# what an instance whose pgbouncer cannot verify PostgreSQL's certificate says, and where the
# reason is.

# An instance host whose pgbouncer trusts another CA (made for the same address, as a CA made
# anew and not copied to every host would be): the instance must end at start with exit status
# 1, its log (standard error, the journal under the unit) must hold pgbouncer's
# query_wait_timeout in the two lines the program writes for a failed start, the store's and the
# fatal one, and nothing else; its diagnostics (standard output) the failed opening once;
# pgbouncer's log must name the failed verification, and PostgreSQL's log its side of it.
dbtls_case() {
    net_up
    db_up
    "$VESK_SOURCE_DIR/deploy/make-database-cert" "$dbIp" "$work/tls-other" >/dev/null
    bouncer_up 1 h1 "$work/tls-other/database-ca.pem"
    local began status=0 err out text
    began=$(now_ms)
    instance_start 1
    wait_until 30 ended "${instancePid[1]}" || fail "the instance did not end"
    wait "${instancePid[1]}" || status=$?
    forget_pid "${instancePid[1]}"
    err=$(cat "$(instance_log 1)")
    out=$(sed 's/\x1b\[[0-9;]*m//g; s/\r//g' "$(instance_out 1)")
    echo "started through a pgbouncer that trusts another CA: exit status $status after $(($(now_ms) - began)) ms"
    echo "its log:"
    sed 's/^/  /' <<<"$err"
    ((status == 1)) || fail "exit status $status, expected 1"
    text='failed to connect to `host=localhost user=vesk database=vesk`: server error (FATAL: query_wait_timeout (SQLSTATE 08P01))'
    (($(wc -l <<<"$err") == 2)) || fail "its log has $(wc -l <<<"$err") lines, expected 2"
    (($(grep -cxE "[0-9/]{10} [0-9:]{8} $(printf '%s' "$text" | sed 's/[][\.*^$()/|?+{}]/\\&/g')" <<<"$err") == 2)) ||
        fail "its log is not the store's line and the fatal line of: $text"
    (($(grep -cF "failed to initialize database, got error $text" <<<"$out") == 1)) ||
        fail "its diagnostics do not hold the failed opening once: $out"
    local bouncer postgres
    bouncer=$(grep -m 1 'certificate verify failed' "$work/bouncer1.log") ||
        fail "pgbouncer's log does not name the failed verification"
    postgres=$(grep -m 1 'could not accept SSL connection: tlsv1 alert unknown ca' "$pgData/server.log") ||
        fail "PostgreSQL's log has no failed handshake"
    echo "pgbouncer's log: $bouncer"
    echo "PostgreSQL's log: $postgres"
}
