#!/usr/bin/env bash
# The window as a native Wayland client: weston nested on a headless X
# display, the demo back end, real pointer and keyboard input through
# weston's X11 window (tests/wayland/session.sh).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$top/build}
probe=$build/tests/wayland/zidovizez_wayland_probe
# Under CI=true a stage that cannot run fails: a pass must mean it ran.
cannot_run() {
    if [ "${CI:-}" = true ]; then echo "FAILED (CI=true): cannot run: $*"; exit 1; fi
    echo "SKIPPED: $*"
    exit 0
}
command -v weston >/dev/null || cannot_run "weston is not installed (scripts/install-deps test)"
[ -x "$probe" ] || cannot_run "$probe was not built (a build without the window or the tests)"
start=$(date +%s)
"$top/scripts/headless" "$top/tests/wayland/session.sh" "$probe" "$build/tests/wayland/session"
echo "Wayland session: $(($(date +%s) - start)) s"
