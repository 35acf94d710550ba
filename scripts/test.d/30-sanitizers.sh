#!/usr/bin/env bash
# The unit and window tests again, built with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer: any finding fails the test that made it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}-asan
# -O1 and line tables only: the sanitizers' own advice, and about half the
# compile time of -O2 -g; a finding's stack still names files and lines. The
# programs for the guest's kernel are not built: this stage does not run them.
cmake -S "$top" -B "$build" -DZIDOVIZEZ_SANITIZE=ON -DZIDOVIZEZ_BUILD_BENCHMARKS=OFF \
    -DZIDOVIZEZ_BUILD_KERNEL_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
cmake --build "$build" -j 2
source "$top/tests/sanitizers/options.sh"
cd "$build"
"$top/scripts/headless" ctest --output-on-failure -LE 'system|wine' -j 2
