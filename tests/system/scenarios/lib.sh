# shellcheck shell=sh disable=SC2034 # status belongs to the sourcing scenario
# Sourced by the guest's scenarios (which reach it beside themselves, through
# the host's root shared read-only): the helpers they share. A scenario sets
# status=0 itself and exits with it.

# fail WHAT: a check failed; the scenario goes on, to show the others too
fail() {
    echo "FAILED: $*"
    status=1
}
# count FILE PATTERN: lines of FILE matching the extended regular expression
# (a watch's JSON lines hold "event", then the device's "path", ...,
# "serial_number", ..., "error", ..., "verified")
count() { grep -cE -- "$2" "$1" 2>/dev/null; }
# wait_count N SECONDS FILE PATTERN: waits for N such lines (by the clock:
# under emulation a loop's turns take long)
wait_count() {
    deadline=$(($(date +%s) + $2))
    until [ "$(count "$3" "$4")" -ge "$1" ]; do
        [ "$(date +%s)" -ge "$deadline" ] && return 1
        sleep 0.2
    done
}
# listening PID [SECONDS]: waits (30 s unless told) until the watch has its
# event socket and, its first scan done, waits in poll(2); a unit plugged in
# before that would be one present at its start, never written.
listening() {
    deadline=$(($(date +%s) + ${2:-30}))
    until ls -l "/proc/$1/fd" 2>/dev/null | grep -q socket && case "$(cat "/proc/$1/wchan" 2>/dev/null)" in *poll*) true ;; *) false ;; esac; do
        [ "$(date +%s)" -ge "$deadline" ] && { fail "the watch is not listening"; return 1; }
        sleep 0.1
    done
}
