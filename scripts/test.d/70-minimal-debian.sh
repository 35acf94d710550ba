#!/usr/bin/env bash
# The README's commands for users (scripts/run, "From source", "From the
# Debian package") in minimal Debian 12 and 13 systems made with debootstrap,
# where nothing but Debian's base and what the project installs can help them
# along; the package built on Debian 12 as the station service under systemd
# as init (a Debian 12 tree booted in the QEMU guest); and that package, as
# released, in a fresh Debian 13.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
made=$(mktemp -d)
trap 'rm -rf "$made"' EXIT
status=0
echo "=== Debian 12 (bookworm)"
"$top/tests/minimal-debian/run.sh" bookworm --keep-deb "$made" || status=1
debs=("$made"/zidovizez_*_amd64.deb)
echo "=== the station service under systemd as init (Debian 12, in the guest)"
if [ -f "${debs[0]}" ]; then
    "$top/tests/system/station-under-systemd.sh" "${debs[0]}" || status=1
else
    echo "FAILED: no package from Debian 12 for the systemd guest"
    status=1
fi
echo "=== Debian 13 (trixie)"
if [ -f "${debs[0]}" ]; then
    "$top/tests/minimal-debian/run.sh" trixie --install-deb "${debs[0]}" || status=1
else
    echo "FAILED: no package from Debian 12 to install in Debian 13"
    "$top/tests/minimal-debian/run.sh" trixie || true
    status=1
fi
exit "$status"
