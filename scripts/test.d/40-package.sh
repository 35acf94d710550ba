#!/usr/bin/env bash
# The Debian package: built with CPack, its contents and rule checked, and
# (as root) installed and purged with dpkg.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
"$top/tests/package/test-package.sh" "${BUILD_DIR:-$top/build}"
