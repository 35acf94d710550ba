#!/usr/bin/env bash
# Boots a small Linux guest in QEMU and runs one scenario script in it with the
# host's programs, this build included; prints what the scenario printed and
# exits with its status.
#
#   run-guest.sh CACHE_DIR RESULTS_DIR SCENARIO [ARGS...]
#
# CACHE_DIR keeps the guest kernel (Debian's, fetched with apt into the build
# folder, never installed) and the initramfs between runs. RESULTS_DIR is
# emptied and shared writable with the guest. The guest sees the host's root
# read-only at the same paths (writes stay in the guest's memory), with /run
# and /dev its own. GUEST_DISK=IMAGE gives it a disk of its own as well: the
# raw image as /dev/vda (virtio, with a write cache that the guest's flushes
# empty), kept by the host between boots. GUEST_ROOT=DIR boots the system
# tree DIR of the host instead (under a RAM overlay) with its own systemd as
# init; the tree runs the scenario itself and leaves exit-code in the results.
# Exit status 77: the guest cannot be started here (the reason is printed);
# under CI=true that is a failure (status 1), since a pass must mean it ran.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
skip() {
    if [ "${CI:-}" = true ]; then echo "FAILED (CI=true): the guest cannot start: $*"; exit 1; fi
    echo "SKIPPED: $*"
    exit 77
}

[ $# -ge 3 ] || { echo "usage: $0 CACHE_DIR RESULTS_DIR SCENARIO [ARGS...]" >&2; exit 2; }
cache=$1 results=$2 scenario=$3
shift 3
timeout_s=${GUEST_TIMEOUT:-300}

command -v qemu-system-x86_64 >/dev/null || skip "qemu-system-x86_64 is not installed (scripts/packages/system-test.txt)"
busybox=/bin/busybox
case "$(ldd "$busybox" 2>&1)" in
*'not a dynamic'*) ;;
*) skip "no static busybox (package busybox-static)" ;;
esac
command -v cpio >/dev/null || skip "cpio is not installed"
command -v depmod >/dev/null || skip "kmod is not installed"
[ -f "$scenario" ] || { echo "no scenario $scenario" >&2; exit 2; }

"$here/fetch-kernel.sh" "$cache" || skip "the guest kernel could not be fetched (see above)"
version=$(cat "$cache/kernel-version")
kroot=$cache/kernel
initramfs=$cache/initramfs-$version.cpio.gz

# The initramfs: busybox, the init script and the drivers the guest needs, in
# the order their dependencies ask for. Rebuilt when this script or the init
# script changes.
if [ ! -s "$initramfs" ] || [ "$here/init" -nt "$initramfs" ] || [ "$here/run-guest.sh" -nt "$initramfs" ]; then
    staging=$(mktemp -d)
    mkdir -p "$staging"/{bin,dev,proc,sys,modules}
    cp "$busybox" "$staging/bin/busybox"
    cp "$here/init" "$staging/init"
    chmod 755 "$staging/init"
    : >"$staging/modules/order"
    for module in xhci-pci usbhid hid-generic uhid virtio_pci 9pnet_virtio 9p overlay virtio_blk ext4; do
        modprobe -d "$kroot" -S "$version" --show-depends "$module" | awk '$1 == "insmod" { print $2 }'
    done | awk '!seen[$0]++' | while read -r ko; do
        cp "$ko" "$staging/modules/"
        basename "$ko" >>"$staging/modules/order"
    done
    # A partial file of its own: a guest started beside this one may be making it too.
    partial=$(mktemp "$initramfs.XXXXXX")
    (cd "$staging" && find . | cpio -o -H newc --quiet | gzip -1) >"$partial" &&
        mv "$partial" "$initramfs"
    rm -rf "$staging"
fi

rm -rf "$results"
mkdir -p "$results"
{
    echo '#!/bin/sh'
    printf 'exec /bin/sh %q' "$(readlink -f "$scenario")"
    for arg in "$@"; do printf ' %q' "$arg"; done
    echo
} >"$results/scenario.sh"

disk=()
if [ -n "${GUEST_DISK:-}" ]; then
    [ -f "$GUEST_DISK" ] || { echo "no disk image $GUEST_DISK" >&2; exit 2; }
    disk=(-drive "file=$GUEST_DISK,format=raw,if=virtio,cache=writeback")
fi

# TCG: KVM is not there on CI machines, and hangs on some that have it.
# The host's timeout bounds the whole boot; QEMU exits when the guest powers off.
# In the foreground, so QEMU stays in the caller's process group and an
# interrupt (Ctrl-C, a test driver stopping the group) reaches it too.
echo "guest: booting $version for $(basename "$scenario") (time-out ${timeout_s}s)"
start=$(date +%s)
timeout --foreground --kill-after=10 "$timeout_s" qemu-system-x86_64 \
    -accel tcg -m 2048 -smp 2 -no-reboot -nic none \
    -display none -vga none -monitor none -serial "file:$results/console.log" \
    -kernel "$kroot/boot/vmlinuz-$version" -initrd "$initramfs" \
    -append "console=ttyS0 panic=-1 quiet loglevel=3 zz.timeout=$((timeout_s - 30))${GUEST_ROOT:+ zz.root=$GUEST_ROOT}" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$results,mount_tag=results,security_model=none,multidevs=remap" \
    -device qemu-xhci -device usb-kbd -device usb-tablet "${disk[@]}"
qemu_status=$?
echo "guest: stopped after $(($(date +%s) - start)) s"

[ -f "$results/guest.log" ] && cat "$results/guest.log"
if [ "$qemu_status" -eq 124 ] || [ "$qemu_status" -eq 137 ]; then
    echo "guest: time-out after ${timeout_s}s; console:"
    tail -n 40 "$results/console.log" 2>/dev/null
    exit 1
fi
if [ ! -f "$results/exit-code" ]; then
    echo "guest: the scenario did not finish (QEMU status $qemu_status); console:"
    tail -n 40 "$results/console.log" 2>/dev/null
    exit 1
fi
exit "$(cat "$results/exit-code")"
