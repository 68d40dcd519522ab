# Sourced by every test that runs our programs against clients (the road tests, the service's log
# test): one check, the same for all of them, that a log holds nothing of a client's and no key,
# whatever the test itself did. Needs test_session.sh's fail.
#   logs_hold_nothing LOG...   fails when a log holds any kind of key (WireGuard's, a preshared,
#                              signing or account key, a grant or its id, a quantum-safe key or
#                              ciphertext), an address of a client, of the tunnel or of the test's
#                              networks, or a text of log_secrets; names the log, the kind and the
#                              line, with what was found masked
#   log_secrets+=(TEXT)        a text the test knows that no log may hold, of whatever form
#   client_logged PROGRAM      prints a stand-in for the client PROGRAM that runs it with its
#                              standard error shown and also kept in $client_log, as a desktop's
#                              journal keeps a program's (any user may run it and add to the log)

# Kind, then an extended regular expression. The base64 runs come first, so that a long one is
# named for what it most likely is; the address ones do not match inside longer numbers.
log_kinds=(
    "a grant" '[A-Za-z0-9+/]{16,}={0,2}\.[A-Za-z0-9+/]{86}=='
    "a WireGuard, preshared or signing key" '[A-Za-z0-9+/]{42}[AEIMQUYcgkosw048]='
    "an account key" '[0-9a-f]{64}'
    "a long base64 text (a quantum-safe key, a ciphertext, a token)" '[A-Za-z0-9+/]{60,}'
    "a grant's id" '(^|[^0-9a-f])[0-9a-f]{32}([^0-9a-f]|$)'
    "a tunnel address" '(^|[^0-9.])10\.66\.[0-9]{1,3}\.[0-9]{1,3}'
    "an address of the test's networks" '(^|[^0-9.])(192\.0\.[23]|198\.51\.100|203\.0\.113|198\.18\.0)\.[0-9]{1,3}'
    "an IPv6 address of the test's networks" '(^|[^0-9a-fA-F:])2001:[dD][bB]8:[0-9a-fA-F:]*'
    "a loopback address" '(^|[^0-9.])127\.0\.0\.1([^0-9]|$)'
)
log_secrets=()

logs_hold_nothing() {
    local log i pattern found said="" mask=()
    # What is found is shown masked, by every kind: a line may hold more than one.
    for ((i = 1; i < ${#log_kinds[@]}; i += 2)); do mask+=(-e "s#${log_kinds[i]}#[...]#g"); done
    for log in "$@"; do
        [ -f "$log" ] || fail "the log $log was never written"
        for ((i = 0; i < ${#log_kinds[@]}; i += 2)); do
            pattern=${log_kinds[i + 1]}
            grep -E -q -e "$pattern" "$log" || continue
            found=$(grep -E -n -m 3 -e "$pattern" "$log" | sed -E "${mask[@]}")
            said+=$'\n'"the log $(basename "$log") holds ${log_kinds[i]}:"$'\n'"$found"
        done
        if [ ${#log_secrets[@]} -gt 0 ]; then
            # An empty text would match every line: those are left out.
            found=$(grep -F -c -f <(printf '%s\n' "${log_secrets[@]}" | grep -v '^$') "$log") || true
            [ "${found:-0}" = 0 ] || said+=$'\n'"the log $(basename "$log") holds a secret the test knows, on $found line(s)"
        fi
    done
    [ -z "$said" ] || fail "a log holds what no log may:$said"
}

client_log=$scratch/client.log
client_logged() {
    [ -e "$client_log" ] || { : >"$client_log" && chmod 0666 "$client_log"; }
    local stand_in
    stand_in=$scratch/logged-$(basename "$1")
    cat >"$stand_in" <<END
#!/usr/bin/env bash
said=\$(mktemp)
$(printf '%q' "$1") "\$@" 2>"\$said"
status=\$?
tee -a $(printf '%q' "$client_log") <"\$said" >&2
rm -f "\$said"
exit \$status
END
    chmod 0755 "$stand_in"
    printf '%s\n' "$stand_in"
}
