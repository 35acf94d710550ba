#!/usr/bin/env bash
# The unit and window tests again, built with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer: any finding fails the test that made it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}-asan
# -O1 and line tables only: the sanitizers' own advice, and about half the
# compile time of -O2 -g; a finding's stack still names files and lines. Of
# the programs for the guest's kernel only the virtual unit is built: one
# guest scenario runs this build's zidovizez-cli.
cmake -S "$top" -B "$build" -DZIDOVIZEZ_SANITIZE=ON -DZIDOVIZEZ_BUILD_BENCHMARKS=OFF \
    -DZIDOVIZEZ_BUILD_KERNEL_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j 2
source "$top/tests/sanitizers/options.sh"
cd "$build"
"$top/scripts/headless" ctest --output-on-failure -LE 'system|wine' -j 2
# The Linux back end and the watch's threads on the kernel's devices: scans
# racing units that come and go, then one round of the busy line
# (tests/system/scenarios/busy_line.sh). The guest's kernel is the system
# stage's, fetched once for both.
guest=0
GUEST_TIMEOUT=540 "$top/tests/system/guest/run-guest.sh" "${BUILD_DIR:-$top/build}/system-guest" \
    "$build/system-guest-busy-line" "$top/tests/system/scenarios/busy_line.sh" "$build" || guest=$?
[ "$guest" -eq 77 ] && guest=0 # no guest here, said above; under CI=true it fails instead
exit "$guest"
