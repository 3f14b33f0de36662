# shellcheck shell=bash
# shellcheck disable=SC2154 # sourced by run after scripts/lib.sh, hosts.sh and firewall.sh,
# which set work, lbIp, lbIp6 and answerCases
# The cases of TLS to the clients (tests/scaleout/run sources this file): HAProxy's frontend
# journal as shipped, HTTPS on 443 with HTTP/2 offered, and its port 80 redirecting there.

# The name the clients use for the front (curl --resolve gives it HAProxy's address), and the
# certificate: from deploy/make-front-cert, for that name and HAProxy's addresses, made once a
# run; the clients trust its CA.
frontName=journal.test
frontCa=
hsts='strict-transport-security: max-age=63072000'

# haproxy_up's change to haproxy.cfg for the front: the certificate's path, and one more bind,
# plain HTTP on :8080, the test's own: the cases that are not about TLS send their requests
# there (what they check is HAProxy's routing, the same on either port), and the throughput
# without TLS is measured there.
front_tls_config() {
    local cfg="$1" tls="    bind :443 ssl crt /etc/haproxy/journal.pem alpn h2,http/1.1"
    if [[ ! -f "$work/front/journal.pem" ]]; then
        "$VESK_SOURCE_DIR/deploy/make-front-cert" "$work/front" "$frontName" "$lbIp" "$lbIp6" >/dev/null
    fi
    frontCa="$work/front/front-ca.pem"
    grep -qxF "$tls" "$cfg" || fail "haproxy.cfg has no line '$tls'"
    substitute "$cfg" "crt /etc/haproxy/journal.pem" "crt $work/front/journal.pem"
    sed -i "s|^    bind :443 ssl crt .*|&\n    bind :8080|" "$cfg"
    grep -qx '    bind :8080' "$cfg" || fail "the test's bind :8080 is not in haproxy.cfg"
}

# The TLS handshake of `openssl s_client` from the client host with one protocol version
# (-tls1, -tls1_1, -tls1_2, -tls1_3) at ADDRESS:PORT, willing to use the old versions (security
# level 0; OpenSSL 3 refuses them by itself otherwise) and checking the certificate against the
# front's CA (-verify_return_error: a wrong certificate fails too). Prints the version
# agreed, or "refused".
handshake() {
    local version="$1" address="$2" port="$3" out
    if out=$(on client openssl s_client -brief "$version" -cipher 'DEFAULT:@SECLEVEL=0' \
        -connect "$address:$port" -servername "$frontName" -CAfile "$frontCa" -verify_return_error \
        </dev/null 2>&1); then
        awk -F': ' '/^Protocol version: / { print $2; exit }' <<<"$out"
    else
        echo refused
    fi
}

# Through HAProxy's HTTPS, over HTTP/2 and over HTTP/1.1, every request of answerCases must get
# what one instance answers directly (status, headers but Date, body), and HSTS besides. TLS 1.2
# and 1.3 are taken, TLS 1.0 and 1.1 refused, by a client shown able to speak them (to an
# openssl s_server of its own). Port 80 answers every request with 308 to the same URL over
# HTTPS, sends nothing to an instance, and a client that follows the redirect gets the answer.
# The same front on HAProxy's IPv6 address.
tls_case() {
    example_up
    net6_up
    local curlTls=(--cacert "$frontCa" --resolve "$frontName:443:$lbIp")
    local proto want got c status method target body header expect viaTls single
    for proto in http2 http1.1; do
        want=${proto#http}
        got=$(on client curl -s --max-time 10 "${curlTls[@]}" "--$proto" -o /dev/null -w '%{http_version}' \
            "https://$frontName/api/v1/journal/entry/2020-02-29") || fail "curl --$proto to the front failed"
        [[ "$got" == "$want" ]] || fail "curl --$proto got HTTP version '$got'"
        for c in "${answerCases[@]}"; do
            IFS='|' read -r status method target body header expect <<<"$c"
            viaTls=$(ask "https://$frontName$target" "$method" "$body" "$header" "${curlTls[@]}" "--$proto")
            single=$(ask "http://$(host_ip 1):8080$target" "$method" "$body" "$header")
            [[ "$(head -n 1 <<<"$viaTls")" == "$status" ]] ||
                fail "$method $target over HTTP/$want: $viaTls; expected status $status"
            grep -qxF -- "$hsts" <<<"$viaTls" || fail "$method $target over HTTP/$want: no '$hsts' in $viaTls"
            [[ "$(grep -vxF -- "$hsts" <<<"$viaTls")" == "$single" ]] ||
                fail "$method $target: over HTTP/$want '$viaTls', from one instance '$single'"
            echo "HTTP/$want $method $target: $(tr '\n' ' ' <<<"$viaTls")"
        done
    done

    # The client's own control: an s_server on its loopback that takes every version, for
    # three connections (the wait for its port, then two handshakes), then it ends by itself.
    local pid
    nsenter --net="/run/netns/$prefix-client" openssl s_server -quiet -naccept 3 -accept 127.0.0.1:4433 \
        -cert "$work/front/journal.pem" -cipher 'DEFAULT:@SECLEVEL=0' </dev/null >"$work/s_server.out" 2>&1 &
    pid=$!
    record_pid "$pid" "openssl s_server"
    wait_until 5 answers_on client 4433 || fail "openssl s_server does not listen"
    local version old
    for version in -tls1 -tls1_1; do
        old=$(handshake "$version" 127.0.0.1 4433)
        [[ "$old" == TLSv1* && "$old" != refused ]] ||
            fail "the client does not speak $version even to a server that does: $old"
        got=$(handshake "$version" "$lbIp" 443)
        echo "$version: to a server that takes it, $old; to HAProxy, $got"
        [[ "$got" == refused ]] || fail "HAProxy took a $version handshake: $got"
    done
    wait_until 5 ended "$pid" || fail "openssl s_server did not end after its three connections"
    wait "$pid" 2>/dev/null || true
    forget_pid "$pid"
    for version in -tls1_2 -tls1_3; do
        got=$(handshake "$version" "$lbIp" 443)
        echo "$version: to HAProxy, $got"
        [[ "$got" == "TLSv1.${version#-tls1_}" ]] ||
            fail "HAProxy did not take a $version handshake with its certificate: $got"
    done

    # Port 80: the redirect, for a GET and a POST, without an instance asked; followed, the
    # POST stays a POST.
    local given head url
    given=$(server_counter BACKEND stot)
    for method in GET POST; do
        url="http://$frontName/api/v1/journal/entry/2020-02-29?x=1"
        head=$(on client curl -s --max-time 10 --resolve "$frontName:80:$lbIp" -X "$method" -D - -o /dev/null "$url" |
            tr -d '\r')
        echo "$method on port 80: $(tr '\n' ' ' <<<"$head")"
        [[ "$(awk 'NR == 1 { print $2 }' <<<"$head")" == 308 ]] || fail "$method on port 80: not 308: $head"
        grep -qixF "location: https://$frontName/api/v1/journal/entry/2020-02-29?x=1" <<<"$head" ||
            fail "$method on port 80: not redirected to the same URL over HTTPS: $head"
        ! grep -qi '^strict-transport-security:' <<<"$head" || fail "HSTS over plain HTTP: $head"
    done
    [[ "$(server_counter BACKEND stot)" == "$given" ]] || fail "port 80 sent a request to an instance"
    got=$(on client curl -s --max-time 10 -L "${curlTls[@]}" --resolve "$frontName:80:$lbIp" \
        --data-binary '{"date":"2020-02-29","journal":"x"}' -o "$work/followed.body" \
        -w '%{http_code} %{num_redirects}' "http://$frontName/api/v1/journal/entry/2020-02-29")
    got="$(cat "$work/followed.body") $got"
    echo "a POST to port 80, the redirect followed: $got"
    [[ "$got" == '"WriteJournalEntryForDate method not implemented" 501 1' ]] ||
        fail "the POST sent on after the redirect got '$got'"

    got=$(on client curl -s --max-time 10 --cacert "$frontCa" --resolve "$frontName:443:[$lbIp6]" \
        -o "$work/ipv6.body" -w '%{http_code} %{http_version} %{remote_ip}' \
        "https://$frontName/api/v1/journal/entry/2020-02-29")
    got="$(cat "$work/ipv6.body") $got"
    echo "over IPv6: $got"
    [[ "$got" == "\"GetJournalEntryForDate method not implemented\" 501 2 $lbIp6" ]] ||
        fail "HTTPS on HAProxy's IPv6 address got '$got'"
}

# The rolling restart of run's rolling case, under its load sent over HTTPS to the front
# (HTTP/1.1: wrk speaks no HTTP/2). HAProxy must have taken that load's connections over TLS.
tls_rolling_case() {
    loadUrl="https://$lbIp:443/"
    rolling_case
    local tlsConnections
    tlsConnections=$(haproxy_info CumSslConns)
    echo "HAProxy's TLS connections from clients: $tlsConnections"
    ((tlsConnections >= 24)) || fail "the load did not come over TLS: $tlsConnections TLS connections"
}

# The rolling restart under HTTP/2 clients: h2load from the client host over HTTPS, 8
# connections of up to 8 streams each, POSTs of a malformed body, so every right answer is the
# handler's 400 (through an instance's whole request path, and of the method HAProxy does not
# send again), and any 5xx is a failure: HAProxy's own 502, 503 or 504. No request may fail,
# error or time out, no host may leave one without an answer, and HAProxy's log must show the
# requests came as HTTP/2.
tls_h2_rolling_case() {
    example_up
    rolling_helper
    printf '<x>' >"$work/h2-body"
    local pid
    nsenter --net="/run/netns/$prefix-client" h2load -c 8 -t 2 -m 8 -D 14 -d "$work/h2-body" \
        -H 'Origin: http://page.test' "https://$lbIp/api/v1/journal/entry/2020-02-29" \
        >"$work/h2load.txt" 2>&1 &
    pid=$!
    record_pid "$pid" h2load
    sleep 2
    VESK_DB_PASSWORD="$password" "$VESK_SOURCE_DIR/deploy/rolling-restart" --socket "$adminSocket" \
        -- "$work/restart-instance" '{name}' | tee "$work/rolling.txt" || fail "rolling-restart failed"
    alive "$pid" || fail "the load ended before the rolling restart did"
    local status=0
    wait "$pid" || status=$?
    forget_pid "$pid"
    ((status == 0)) || fail "h2load (exit $status): $(cat "$work/h2load.txt")"
    rolling_register
    local requests codes
    requests=$(grep -m 1 '^requests: ' "$work/h2load.txt") || fail "no requests line from h2load: $(cat "$work/h2load.txt")"
    codes=$(grep -m 1 '^status codes: ' "$work/h2load.txt") || fail "no status line from h2load"
    echo "h2load over HTTP/2: $requests; $codes"
    local done4xx other errored timedOut
    read -r done4xx other < <(awk '{ for (i = 1; i < NF; i++) { if ($(i + 1) ~ /^4xx/) f = $i; else if ($(i + 1) ~ /^[235]xx/) o += $i } }
        END { print f + 0, o + 0 }' <<<"$codes")
    errored=$(awk '{ for (i = 1; i < NF; i++) if ($(i + 1) ~ /^errored/) print $i }' <<<"$requests")
    timedOut=$(awk '{ for (i = 1; i < NF; i++) if ($(i + 1) ~ /^timeout/) print $i }' <<<"$requests")
    ((done4xx > 0)) || fail "no POST answered 400 over HTTP/2"
    ((other == 0 && errored == 0 && timedOut == 0)) ||
        fail "requests failed over HTTP/2 in the rolling restart: $requests; $codes"
    local i
    for i in 1 2 3; do
        (($(server_counter "$i" eresp) == 0)) || fail "host$i left requests without an answer"
        grep -q "^host$i: UP and in rotation again" "$work/rolling.txt" || fail "host$i was not put back"
    done
    # HAProxy logs an HTTP/2 request with its scheme and authority.
    grep -qE '"POST https://[^ /]+/api/v1/journal/entry/2020-02-29 HTTP/2\.0"' "$work/haproxy.log" ||
        fail "HAProxy's log has no POST over HTTP/2"
    echo "rolling restart under HTTP/2: $done4xx POSTs answered 400, none failed; eresp 0 on every host"
}
