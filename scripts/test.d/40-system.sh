#!/usr/bin/env bash
# System tests: the real program and its Linux back end against the Linux
# kernel's HID stack, in QEMU guests (tests/system). A guest that cannot start
# here shows as skipped, with the reason.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
cd "${BUILD_DIR:-$top/build}"
ctest --output-on-failure -L system
