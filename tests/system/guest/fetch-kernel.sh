#!/usr/bin/env bash
# Puts Debian's current kernel image package (the one linux-image-amd64 depends
# on) into CACHE_DIR/kernel, unpacked, with its module index; nothing goes into
# the host's /boot. Kept between runs; fetched again when Debian moves on.
set -euo pipefail
cache=$1
mkdir -p "$cache"
# Guests of two stages can start at once: one fetches, the other waits for it.
exec 9>"$cache/fetch-kernel.lock"
flock 9
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-/ { print $2; exit }' || true)
if [ -z "$package" ] && [ -f "$cache/kernel-package" ]; then
    package=$(cat "$cache/kernel-package") # no package lists: keep what we have
fi
[ -n "$package" ] || { echo "fetch-kernel: apt knows no linux-image-amd64 (run apt-get update)" >&2; exit 1; }
if [ "$(cat "$cache/kernel-package" 2>/dev/null)" = "$package" ] && [ -f "$cache/kernel-version" ]; then
    exit 0
fi

rm -rf "$cache/kernel" "$cache"/*.deb "$cache"/initramfs-*
download() { (cd "$cache" && apt-get download -q "$package" 2>&1 | grep -v 'unsandboxed' || true); }
download
deb=$(ls "$cache"/"$package"_*.deb 2>/dev/null | head -n 1)
if [ -z "$deb" ] && [ "$(id -u)" -eq 0 ]; then
    # Old package lists name a version the archive no longer has.
    apt-get -o DPkg::Lock::Timeout=900 update -q >/dev/null
    package=$(apt-cache depends linux-image-amd64 | awk '/Depends: linux-image-/ { print $2; exit }')
    download
    deb=$(ls "$cache"/"$package"_*.deb 2>/dev/null | head -n 1)
fi
[ -n "$deb" ] || { echo "fetch-kernel: apt-get download $package failed" >&2; exit 1; }
dpkg -x "$deb" "$cache/kernel"
version=${package#linux-image-}
[ -f "$cache/kernel/boot/vmlinuz-$version" ] || { echo "fetch-kernel: no vmlinuz-$version in $deb" >&2; exit 1; }
depmod -b "$cache/kernel" "$version"
rm -f "$deb"
echo "$version" >"$cache/kernel-version"
echo "$package" >"$cache/kernel-package"
