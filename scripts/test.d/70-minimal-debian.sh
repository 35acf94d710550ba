#!/usr/bin/env bash
# The README's commands for users (scripts/run, "From source", "From the
# Debian package") in a minimal Debian 12 made with debootstrap, where nothing
# but Debian's base and what the project installs can help them along.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
exec "$top/tests/minimal-debian/run.sh"
