# shellcheck shell=bash
# shellcheck disable=SC2154 # sourced by run after scripts/lib.sh and hosts.sh, which set work,
# prefix, net, lbIp and clientIp
# The firewall case of tests/scaleout/run, which sources this file: deploy/instance-firewall.nft
# on the instance hosts, tried from both families.

# The hosts' IPv6 addresses: a ULA of the test network's own (fd4e:6b1d:29a7::/64, a prefix
# chosen at random as RFC 4193 asks, reaching nothing outside these namespaces) beside the
# link-local address each veth has by itself.
net6=fd4e:6b1d:29a7:
host_ip6() { echo "$net6:1$1"; }
lbIp6=$net6:1
clientIp6=$net6:100

# The ULAs put on, and every host's link-local address through its duplicate detection (a
# tentative address cannot be connected from or to).
net6_up() {
    declare -A address6=([lb]=$lbIp6 [h1]=$(host_ip6 1) [h2]=$(host_ip6 2) [h3]=$(host_ip6 3)
                         [db]=$net6:20 [client]=$clientIp6)
    local h
    for h in "${hosts[@]}"; do
        on "$h" ip -6 addr add "${address6[$h]}/64" dev eth0 nodad
    done
    for h in "${hosts[@]}"; do
        wait_until 10 link_local_ready "$h" || fail "no usable link-local address on $h: $(on "$h" ip -6 addr show dev eth0)"
    done
}
link_local_ready() {
    [[ -n "$(link_local "$1")" && -z "$(on "$1" ip -6 addr show dev eth0 scope link tentative)" ]]
}
# The fe80:: address of a host's eth0.
link_local() {
    on "$1" ip -6 -o addr show dev eth0 scope link | awk '{ sub(/\/.*/, "", $4); print $4; exit }'
}

# deploy/instance-firewall.nft with the balancer's addresses put in, loaded on instance host i.
firewall_up() {
    local i="$1" file="$work/instance-firewall.nft"
    cp "$VESK_SOURCE_DIR/deploy/instance-firewall.nft" "$file"
    substitute "$file" "elements = { 192.0.2.10 }" "elements = { $lbIp }"
    substitute "$file" "elements = { 2001:db8::10 }" "elements = { $lbIp6 }"
    ! grep -qE '192\.0\.2\.|2001:db8:' "$file" || fail "an example address is left in instance-firewall.nft"
    on "h$i" nft -f "$file" || fail "nft refuses instance-firewall.nft on h$i"
}

# What one connection to an instance's port gets: the HTTP status of the GET (501), or
# "refused" when no connection was made. probe FROM URL
probe() {
    local code
    code=$(on "$1" curl -s -g --max-time 5 --connect-timeout 3 -o /dev/null -w '%{http_code}' \
        "$2/api/v1/journal/entry/2020-02-29") || true
    [[ "$code" == 000 || -z "$code" ]] && code=refused
    echo "$code"
}

# The instance of h1 asked from every kind of neighbour, before the firewall and with it: each
# probe must be answered before (so that what the rules refuse is theirs), and with the rules in
# place only the balancer's listed addresses and the host itself may reach port 8080, over
# either family. HAProxy's checks keep every instance UP through it, and requests through
# HAProxy are answered. The refused probes are the rule's counter on h1.
firewall_case() {
    example_up
    net6_up
    local ll1 lbLl
    ll1=$(link_local h1)
    lbLl=$(link_local lb)
    # from|URL|with the rules: 501 or refused|what it is
    local probes=(
        "client|http://$(host_ip 1):8080|refused|a neighbour over IPv4"
        "client|http://[$(host_ip6 1)]:8080|refused|a neighbour over IPv6, to the ULA"
        "client|http://[$ll1%25eth0]:8080|refused|a neighbour over IPv6, to the link-local address"
        "h2|http://[$(host_ip6 1)]:8080|refused|another instance host over IPv6"
        "lb|http://[$ll1%25eth0]:8080|refused|the balancer from its link-local address ($lbLl), not listed"
        "lb|http://$(host_ip 1):8080|501|the balancer over IPv4"
        "lb|http://[$(host_ip6 1)]:8080|501|the balancer over IPv6"
        "h1|http://127.0.0.1:8080|501|the host itself, 127.0.0.1"
        "h1|http://[::1]:8080|501|the host itself, ::1"
        "h1|http://$(host_ip 1):8080|501|the host itself, to its own IPv4 address"
        "h1|http://[$(host_ip6 1)]:8080|501|the host itself, to its own ULA"
    )
    local p from url expect what got refusals=0
    for p in "${probes[@]}"; do
        IFS='|' read -r from url expect what <<<"$p"
        got=$(probe "$from" "$url")
        [[ "$got" == 501 ]] || fail "without the firewall, $what ($from to $url) got '$got'"
    done
    echo "without the firewall: all ${#probes[@]} probes answered 501"
    local i
    for i in 1 2 3; do firewall_up "$i"; done
    for p in "${probes[@]}"; do
        IFS='|' read -r from url expect what <<<"$p"
        got=$(probe "$from" "$url")
        echo "with the firewall: $what: $got"
        [[ "$got" == "$expect" ]] || fail "$what ($from to $url): '$got', expected '$expect'"
        [[ "$got" == refused ]] && refusals=$((refusals + 1))
    done
    local counted
    counted=$(on h1 nft list table inet vesk_instance | awk '/reject with tcp reset/ {
        for (k = 1; k < NF; k++) if ($k == "packets") print $(k + 1) }')
    echo "h1's rule refused $counted packets for $refusals refused probes"
    [[ "$counted" == "$refusals" ]] || fail "h1's rule counted '$counted' refusals, $refusals probes were refused"
    # Two check intervals with the rules in place, then six requests through HAProxy: round
    # robin gives each instance two.
    sleep 2.5
    states_are "host1=UP host2=UP host3=UP" || fail "HAProxy's checks fail through the firewall: $(server_states)"
    local k
    for ((k = 1; k <= 6; k++)); do
        got=$(probe client "http://$lbIp:8080")
        [[ "$got" == 501 ]] || fail "request $k through HAProxy got '$got'"
    done
    for i in 1 2 3; do
        (($(server_counter "$i" hrsp_5xx) == 2)) || fail "host$i answered $(server_counter "$i" hrsp_5xx) of the requests through HAProxy, not 2"
    done
    echo "through HAProxy: 6 requests answered 501, every instance UP"
}
