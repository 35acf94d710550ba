#!/usr/bin/env bash
# The window under valgrind's memcheck through one scripted session (start,
# Repeat, two picks, close): no invalid access and no definite leak outside
# the suppressed ones of the system's libraries.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/headless" "$top/tests/memcheck/session.sh" "$build/tests/memcheck/zidovizez_memcheck" \
    "$build/tests/memcheck"
