#!/usr/bin/env bash
# The window as a native Wayland client: weston nested on a headless X
# display, the demo back end, real pointer and keyboard input through
# weston's X11 window (tests/wayland/session.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
probe=$build/tests/wayland/zidovizez_wayland_probe
if ! command -v weston >/dev/null; then
    echo "SKIPPED: weston is not installed (scripts/install-deps test)"
    exit 0
fi
if [ ! -x "$probe" ]; then
    echo "SKIPPED: $probe was not built (a build without the window or the tests)"
    exit 0
fi
start=$(date +%s)
"$top/scripts/headless" "$top/tests/wayland/session.sh" "$probe" "$build/tests/wayland/session"
echo "Wayland session: $(($(date +%s) - start)) s"
