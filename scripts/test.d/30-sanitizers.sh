#!/usr/bin/env bash
# The unit and window tests again, built with AddressSanitizer, LeakSanitizer
# and UndefinedBehaviorSanitizer: any finding fails the test that made it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}-asan
cmake -S "$top" -B "$build" -DZIDOVIZEZ_SANITIZE=ON -DZIDOVIZEZ_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j 2
source "$top/tests/sanitizers/options.sh"
cd "$build"
"$top/scripts/headless" ctest --output-on-failure -LE 'system|wine' -j 2
