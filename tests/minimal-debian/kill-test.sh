#!/usr/bin/env bash
# The minimal-Debian run killed hard, as CI's time limit kills: SIGKILL in
# the middle of the README's package block. Then nothing of it may be left
# running or mounted anywhere on the host, and the next run must clear what
# it left and pass.
#
#   tests/minimal-debian/kill-test.sh [SUITE]      (as root; about twice a run)
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
suite=${1:-bookworm}
cache=${ZIDOVIZEZ_CACHE:-/var/cache/zidovizez}
log=$(mktemp)
trap 'rm -f "$log"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

"$top/tests/minimal-debian/run.sh" "$suite" --blocks-only >"$log" 2>&1 &
run=$!
# Other runs may hold the lock first.
for _ in $(seq 10800); do
    grep -q -- '^--- README: From the Debian package' "$log" && break
    kill -0 "$run" 2>/dev/null || { cat "$log"; fail "the run ended before the package block"; }
    sleep 1
done
grep -q -- '^--- README: From the Debian package' "$log" || fail "the package block did not start within three hours"
# Well into the block: apt and the compiler at work, udevd running.
sleep 30
child=$(pgrep -P "$run" | head -n 1)
[ -n "$child" ] || fail "no namespaced child of the run"
pidns=$(readlink "/proc/$child/ns/pid")
mntns=$(readlink "/proc/$child/ns/mnt")
[ "$pidns" != "$(readlink /proc/self/ns/pid)" ] || fail "the run's child is not in a PID namespace of its own"
# The run's processes, each with its start time: the kernel may give a new
# namespace the number of one that ended, and a new process an old PID.
members() {
    local p
    for p in /proc/[0-9]*; do
        if [ "$(readlink "$p/ns/pid" 2>/dev/null)" = "$pidns" ]; then
            echo "${p#/proc/} $({ awk '{print $22}' "$p/stat"; } 2>/dev/null || true)"
        fi
    done
}
mapfile -t before < <(members)
work=$(find "$cache" -maxdepth 1 -type d -name 'minimal-debian.*' -newer "$log" | head -n 1)
echo "killing the run (pid $run) in its package block: ${#before[@]} processes in its namespaces $pidns $mntns"
kill -KILL "$run"
wait "$run" 2>/dev/null || true

# The kernel takes the namespace's processes down at once; give it a moment.
left=
for _ in $(seq 50); do
    left=
    for member in "${before[@]}"; do
        read -r pid started <<<"$member"
        now=$({ awk '{print $22}' "/proc/$pid/stat"; } 2>/dev/null || true)
        [ -n "$now" ] && [ "$now" = "$started" ] && left+="$pid $({ tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null || true)"$'\n'
    done
    [ -z "$left" ] && break
    sleep 0.2
done
[ -z "$left" ] || fail "still running after the kill: $left"
echo "ok: no process of the run is left"
mounted=$({ cat /proc/[0-9]*/mountinfo; } 2>/dev/null | awk -v w="$cache/minimal-debian." 'index($5, w) == 1' | sort -u)
[ -z "$mounted" ] || fail "still mounted after the kill: $mounted"
findmnt -rn -o TARGET | grep -qF "$cache/" && fail "the host shows mounts under $cache"
echo "ok: nothing of the run is mounted, in any process's view"
[ -d "$work" ] && echo "left behind, unmounted: $work"

echo "--- the next run"
"$top/tests/minimal-debian/run.sh" "$suite" --blocks-only >"$log" 2>&1 || { tail -n 40 "$log"; fail "the run after the kill"; }
grep -E '^(--- removing|The README)' "$log"
[ ! -e "$work" ] || fail "the next run did not remove $work"
echo "PASSED: killed with SIGKILL, nothing left running or mounted; the next run cleared its folder and passed"
