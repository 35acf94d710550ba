#!/usr/bin/env bash
# The station service under systemd as init: a copy of the cached minimal
# Debian 12 tree, with systemd, udev and the package installed from the cached
# debs (offline), booted in the QEMU guest with its own systemd as PID 1; the
# scenario (scenarios/station_systemd.sh) runs there as a unit of its own.
#
#   station-under-systemd.sh DEB [GUEST_CACHE]
#
# The packages come from the minimal-Debian stage's cache, offline; what it
# lacks, from the archive this machine's apt names.
# Run as root (a chroot for dpkg), in private namespaces: nothing of the host
# is mounted or started, and the host's /dev is never seen. Exit 77: it cannot
# run here (under CI=true, a failure).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
deb=$(readlink -f "$1")
guest_cache=${2:-$top/build/system-guest}
cache=/var/cache/zidovizez
skip() {
    if [ "${CI:-}" = true ]; then echo "FAILED (CI=true): $*"; exit 1; fi
    echo "SKIPPED: $*"
    exit 77
}

if [ "${ZIDOVIZEZ_SYSTEMD_PRIVATE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || skip "the tree needs root (chroot)"
    tree=$(ls -d "$cache"/minbase-bookworm-*/.complete 2>/dev/null | sort | tail -n 1)
    [ -n "$tree" ] || skip "no minimal Debian 12 tree in $cache (the minimal-Debian stage makes it)"
    command -v dpkg-scanpackages >/dev/null || skip "dpkg-scanpackages (dpkg-dev) is not installed"
    work=$(mktemp -d /var/tmp/zidovizez-systemd.XXXXXX)
    mkdir "$work/root"
    # The namespace and its mounts are gone before the tree is removed.
    status=0
    ZIDOVIZEZ_SYSTEMD_PRIVATE=1 unshare --mount --pid --fork --propagation private --kill-child=SIGKILL \
        "$0" "$deb" "$guest_cache" "$(dirname "$tree")" "$work" || status=$?
    rm -rf --one-file-system "$work"
    exit "$status"
fi

tree=$3 work=$4
root=$work/root debs=$cache/minimal-debian-debs-bookworm
start=$(date +%s)
cp -a "$tree/." "$root/"
# A local archive of the cached debs, the only source apt sees; services
# are not started in the chroot.
mkdir -p "$root/debs"
(cd "$debs" && dpkg-scanpackages -m . 2>/dev/null) >"$root/debs/Packages"
# apt takes them from its cache; the package joins them there, in an overlay
# so that the shared cache stays as it was.
mkdir "$work/upper" "$work/overlay-work"
mount -t overlay overlay -o "lowerdir=$debs,upperdir=$work/upper,workdir=$work/overlay-work" "$root/var/cache/apt/archives"
for f in "$debs"/*.deb; do ln -s "/var/cache/apt/archives/$(basename "$f")" "$root/debs/"; done
mkdir "$work/package" && cp "$deb" "$work/package/" && cp "$deb" "$root/var/cache/apt/archives/"
(cd "$work/package" && dpkg-scanpackages -m . 2>/dev/null) >>"$root/debs/Packages"
rm -f "$root"/var/lib/apt/lists/*_Packages "$root"/var/lib/apt/lists/*Release* "$root/etc/apt/sources.list"
echo 'deb [trusted=yes] file:/debs ./' >"$root/etc/apt/sources.list"
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/zidovizez-unsafe-io"
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod +x "$root/usr/sbin/policy-rc.d"
mount -t proc proc "$root/proc"
mount -t tmpfs -o mode=755 tmpfs "$root/dev"
for node in "null 1 3" "zero 1 5" "random 1 8" "urandom 1 9"; do
    set -- $node
    mknod -m 666 "$root/dev/$1" c "$2" "$3"
done
install_in_tree() {
    chroot "$root" sh -c 'apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q \
        --no-install-recommends '"$*"' systemd systemd-sysv udev "$1"' \
        sh "$(dpkg-deb -f "$deb" Package)" >>"$work/apt.log" 2>&1
}
if [ "${ZIDOVIZEZ_SYSTEMD_ONLINE:-}" = 1 ] || ! install_in_tree --no-download; then
    # A cache that lacks one: the archive this machine's apt names as well
    # (what it downloads stays in the overlay).
    echo "station-under-systemd: not all in the cache; from the archive too"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    cp /etc/apt/sources.list "$root/etc/apt/sources.list.d/host.list" 2>/dev/null || true
    cp /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources "$root/etc/apt/sources.list.d/" 2>/dev/null || true
    cp -r /etc/apt/trusted.gpg.d/. "$root/etc/apt/trusted.gpg.d/" 2>/dev/null || true
    if ! install_in_tree; then
        tail -n 30 "$work/apt.log"
        echo "FAILED: systemd, udev and the package in the tree"
        exit 1
    fi
fi
umount "$root/var/cache/apt/archives" "$root/dev" "$root/proc"
rm -rf "$root/debs" "$root/usr/sbin/policy-rc.d"
# The units and what drives them.
g++ -std=c++17 -O1 -o "$root/usr/local/bin/virtual_5318" "$top/tests/system/virtual_5318.cpp"
install -m 755 "$top/tests/system/scenarios/station_systemd.sh" "$root/usr/local/bin/zz-scenario"
cat >"$root/etc/systemd/system/zz-scenario.service" <<'UNIT'
[Unit]
Description=The test's scenario
After=multi-user.target
[Service]
Type=oneshot
StandardOutput=file:/zz-results/guest.log
StandardError=inherit
ExecStart=/bin/sh -c '/usr/local/bin/zz-scenario; echo $? >/zz-results/exit-code; sync; systemctl poweroff --force --force'
UNIT
mkdir -p "$root/etc/systemd/system/default.target.wants"
ln -s ../zz-scenario.service "$root/etc/systemd/system/default.target.wants/zz-scenario.service"
ln -sf /lib/systemd/system/multi-user.target "$root/etc/systemd/system/default.target"
: >"$root/etc/machine-id"
echo "station-under-systemd: tree ready in $(($(date +%s) - start)) s"

GUEST_ROOT=$root GUEST_TIMEOUT=${GUEST_TIMEOUT:-240} \
    "$top/tests/system/guest/run-guest.sh" "$guest_cache" "$work/results" "$top/tests/system/scenarios/station_systemd.sh"
