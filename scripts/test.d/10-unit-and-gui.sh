#!/usr/bin/env bash
# Unit tests and the window's tests, on a private display.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "${BUILD_DIR:-$top/build}"
"$top/scripts/headless" ctest --output-on-failure -LE 'system|wine' -j 2
