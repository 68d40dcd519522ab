# Sourced by the service's shell tests, after test_session.sh, with `here` and `program` set:
#   start_health_stand_in  makes the test certificates in $scratch/certs and the service's keys in
#                          $scratch/keys, and starts health_stand_in.py on the trusted certificate;
#                          returns once its port is in $scratch/health.port
start_health_stand_in() {
    mkdir "$scratch/certs"
    "$here/../servers/make-certificates" "$scratch/certs" >/dev/null
    "$program" keys "$scratch/keys" >/dev/null
    python3 "$here/health_stand_in.py" "$scratch/certs/trusted.pem" "$scratch/certs/trusted.key" >"$scratch/health.port" &
    pids+=($!)
    wait_for_file "$scratch/health.port" || fail "the health stand-in did not start"
}
