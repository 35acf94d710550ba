#!/usr/bin/env bash
# System tests: the real program and its Linux back end against the Linux
# kernel's HID stack, in QEMU guests (tests/system). A guest that cannot start
# here shows as skipped, with the reason.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "${BUILD_DIR:-$top/build}" || exit 1
# The Windows programs' system test needs the cross build: the Windows stage runs it.
ctest --output-on-failure -L system -LE 'windows|figures'
status=$?
# ctest shows no output of a skipped test: say why.
grep -h '^SKIPPED: ' Testing/Temporary/LastTest*.log 2>/dev/null | sort -u
exit $status
