#!/usr/bin/env bash
# A station's record across a real power cut (scenarios/power_cut.sh): the
# guest records a burst of units on a disk of its own (an ext4 image made
# here), is cut off mid-burst, and is booted again on the same disk, where
# every unit the first boot printed must be in the record.
#   power-cut.sh CACHE_DIR SOURCE_DIR BUILD_DIR [figures]
# POWER_CUT_SYNCHRONOUS=OFF records the burst without durable commits, to see
# the test fail. With "figures", one boot measures the rows a station records
# per second on the guest's disk instead.
# Exit status 77: the guest cannot start here (under CI=true: status 1).
set -uo pipefail
cache=$1 source=$2 build=$3 mode=${4:-test}
run_guest=$source/tests/system/guest/run-guest.sh
scenario=$source/tests/system/scenarios/power_cut.sh
work=$build/system-guest/power-cut
skip() {
    if [ "${CI:-}" = true ]; then echo "FAILED (CI=true): the power-cut test: $*"; exit 1; fi
    echo "SKIPPED: $*"
    exit 77
}
command -v mkfs.ext4 >/dev/null || PATH=$PATH:/usr/sbin:/sbin
command -v mkfs.ext4 >/dev/null || skip "mkfs.ext4 is not installed (package e2fsprogs)"

# The guest's disk: a file in the build folder, made whole now, so the guest
# does none of ext4's lazy initialisation during the burst.
rm -rf "$work"
mkdir -p "$work"
export GUEST_DISK=$work/disk.img
truncate -s 128M "$GUEST_DISK"
mkfs.ext4 -q -F -E lazy_itable_init=0,lazy_journal_init=0 "$GUEST_DISK" || { echo "FAILED: mkfs.ext4"; exit 1; }

if [ "$mode" = figures ]; then
    "$run_guest" "$cache" "$work/figures" "$scenario" figures "$build"
    exit
fi
"$run_guest" "$cache" "$work/burst" "$scenario" burst "$build" "${POWER_CUT_SYNCHRONOUS:-FULL}"
status=$?
[ "$status" -eq 0 ] || exit "$status"
grep -q '^cutting the power' "$work/burst/guest.log" || { echo "FAILED: the first boot did not cut the power"; exit 1; }
"$run_guest" "$cache" "$work/after" "$scenario" after "$build" "$work/burst"
