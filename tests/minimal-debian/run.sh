#!/usr/bin/env bash
# The README's commands on a minimal Debian, as a new user of Debian runs
# them: a `debootstrap --variant=minbase` system with sudo and a user, and
# nothing else but what the project's own scripts and commands install. This
# machine comes with far more (GoogleTest, Google Benchmark, ...), which can
# hide a missing install step; the minimal system cannot.
#
#   run.sh SUITE [--keep-deb DIR] [--install-deb FILE] [--blocks-only]
#
#   system A: scripts/run (install, build, the window seen under Xvfb), the
#             "From the Debian package" block, then the "From source" block,
#             each word for word from the README; the package it made is then
#             checked by SUITE's own lintian;
#   system B: a fresh minimal system where a .deb is installed with apt (its
#             dependencies from Debian alone), run, and removed: the one made
#             in A, or FILE (say, the Debian 12 package in a Debian 13 system).
#   --keep-deb DIR copies the package A made into DIR; --blocks-only leaves
#   out scripts/run (kill-test.sh, which needs only the package block).
#
# Run as root (chroot, mounts), and yet nothing of the host is touched: the
# whole run lives in private mount and PID namespaces, so whatever it mounted
# or started ends with it however it is killed (SIGKILL included); the
# systems get a /dev of their own with a few harmless nodes, never the host's;
# sysfs is mounted read-only with the hidraw class hidden; and udevd runs in a
# network namespace of its own, where it hears no device event of the host's
# and sends none to it. So the README's udev lines run as they stand and
# succeed, and no more: udevadm sees the chroot and ignores `control` and
# `trigger` ("Running in chroot, ignoring request."). That udevd takes the
# rule is the package stage's (`udevadm test`); that it grants a seat user
# the device shows only on a desktop.
#
# The bootstrapped tree is cached outside the checkout, one per release a day,
# and each system is an overlay on it (a copy where overlays cannot be
# mounted); downloaded packages are kept in the cache too, so a second run on
# the same day installs without downloading.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/tests/minimal-debian
suite=${1:-}
[ -n "$suite" ] || { echo "usage: $0 SUITE [--keep-deb DIR] [--install-deb FILE]" >&2; exit 2; }
shift
keep_deb= install_deb= blocks_only=
while [ $# -gt 0 ]; do
    case "$1" in
    --keep-deb) keep_deb=$2; shift 2 ;;
    --install-deb) install_deb=$2; shift 2 ;;
    --blocks-only) blocks_only=1; shift ;;
    *) echo "$0: unknown option $1" >&2; exit 2 ;;
    esac
done

not_here() {
    # CI must not pass a stage that did not run.
    if [ "${CI:-}" = true ]; then echo "FAILED: $*"; exit 1; fi
    echo "SKIPPED: $*"; exit 0
}

cache=${ZIDOVIZEZ_CACHE:-/var/cache/zidovizez}

# Mount points at or under $1, deepest first. findmnt escapes blanks and
# other odd characters (\x20); printf turns them back into the path.
mounts_under() {
    local dir=$1 target
    findmnt -rn -o TARGET | while IFS= read -r target; do
        target=$(printf '%b' "$target")
        case "$target" in "$dir" | "$dir"/*) printf '%s\n' "$target" ;; esac
    done | sort -r
}

# Removes the tree $1, but only once nothing is mounted under it, and never
# across into another file system.
remove_tree() {
    local dir=$1 m
    [ -e "$dir" ] || return 0
    while IFS= read -r m; do
        umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true
    done < <(mounts_under "$dir")
    if [ -n "$(mounts_under "$dir")" ]; then
        echo "FAILED: still mounted under $dir, not removed:"
        mounts_under "$dir"
        return 1
    fi
    rm -rf --one-file-system "$dir"
}

if [ "${ZIDOVIZEZ_MINIMAL_DEBIAN_PRIVATE:-}" != 1 ]; then
    [ "$(id -u)" -eq 0 ] || not_here "the minimal Debian system needs root (chroot and mounts)"
    command -v debootstrap >/dev/null || not_here "debootstrap is not installed (scripts/install-deps minimal-debian)"
    command -v unshare >/dev/null && command -v findmnt >/dev/null \
        || not_here "unshare and findmnt (util-linux) are needed for the private namespaces"
    mkdir -p "$cache"
    # One run at a time: the trees and the downloaded packages are shared.
    # The lock is held by the namespaced run below, which inherits it.
    exec 9>"$cache/minimal-debian.lock"
    flock 9
    # What a killed run left: with its namespaces gone nothing of it is
    # mounted any more (but for runs of older versions of this script, whose
    # mounts are undone here), only its folders remain.
    for old in "$cache"/minimal-debian.*; do
        [ -d "$old" ] || continue
        echo "--- removing what an interrupted run left: $old"
        remove_tree "$old"
    done
    # The child is killed when this process dies, and takes every process of
    # its PID namespace with it; the mount namespace goes with the last one.
    options=()
    [ -z "$keep_deb" ] || options+=(--keep-deb "$keep_deb")
    [ -z "$install_deb" ] || options+=(--install-deb "$install_deb")
    [ -z "$blocks_only" ] || options+=(--blocks-only)
    exec unshare --mount --pid --fork --propagation private --kill-child=SIGKILL \
        env ZIDOVIZEZ_MINIMAL_DEBIAN_PRIVATE=1 "$0" "$suite" "${options[@]}"
fi

# From here on: PID 1 of a private PID namespace, in a private mount namespace.
lap() { echo "(${1}: $((SECONDS - lap_start)) s)"; lap_start=$SECONDS; }
lap_start=$SECONDS

# The Debian archive this machine's apt sources already name, as apt itself
# reads them (one-line and deb822 formats alike), with this machine's release
# turned into $suite: bookworm-updates becomes trixie-updates, and so on.
host_release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[ -n "$host_release" ] || { echo "FAILED: /etc/os-release names no release"; exit 1; }
mapfile -t archive < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Target-Of: deb' | sort -u \
    | awk -v from="$host_release" -v to="$suite" '
        $2 == from || index($2, from "-") == 1 { sub("^" from, to, $2); print }')
mirror=
for entry in "${archive[@]}"; do
    read -r uri release _ <<<"$entry"
    [ "$release" = "$suite" ] && { mirror=$uri; break; }
done
[ -n "$mirror" ] || { echo "FAILED: no $host_release entry in this machine's apt sources to make $suite's from"; exit 1; }

# --- the bootstrapped tree, once a day
tree=$cache/minbase-$suite-$(date -u +%F)
if [ ! -f "$tree/.complete" ]; then
    for old in "$cache"/minbase-"$suite"-*; do remove_tree "$old"; done
    echo "--- debootstrap --variant=minbase $suite from $mirror"
    # sudo: how a desktop user runs the README's commands.
    debootstrap --variant=minbase --include=sudo "$suite" "$tree" "$mirror" >"$cache/debootstrap-$suite.log" 2>&1 \
        || { tail -n 20 "$cache/debootstrap-$suite.log"; echo "FAILED: debootstrap"; exit 1; }
    touch "$tree/.complete"
    lap "debootstrap"
fi
debs=$cache/minimal-debian-debs-$suite
mkdir -p "$debs/partial"

work=$(mktemp -d "$cache/minimal-debian.XXXXXX")
roots=()
cleanup() {
    local root
    for root in "${roots[@]}"; do
        chroot "$root" udevadm control --exit 2>/dev/null || true
    done
    remove_tree "$work"
}
trap cleanup EXIT

# A /dev of the system's own: the nodes a build, apt and Xvfb use, its own
# pseudo-terminals and shared memory; no disk, no hidraw, nothing of the host's.
private_dev() {
    local dev=$1/dev node
    mount -t tmpfs -o mode=755,nosuid tmpfs "$dev"
    for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
        set -- $node
        mknod -m 666 "$dev/$1" c "$2" "$3"
    done
    mkdir -m 755 "$dev/pts"
    mkdir -m 1777 "$dev/shm"
    mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts "$dev/pts"
    ln -s pts/ptmx "$dev/ptmx"
    mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$dev/shm"
    ln -s /proc/self/fd "$dev/fd"
    ln -s /proc/self/fd/0 "$dev/stdin"
    ln -s /proc/self/fd/1 "$dev/stdout"
    ln -s /proc/self/fd/2 "$dev/stderr"
}

# A new minimal system at $1: the cached tree, the archive's entries,
# a user "tester" who may sudo, /proc and /dev for the build.
new_system() {
    local root=$1 name
    name=$(basename "$root")
    mkdir -p "$root" "$work/$name.upper" "$work/$name.work"
    if ! mount -t overlay overlay -o "lowerdir=$tree,upperdir=$work/$name.upper,workdir=$work/$name.work" \
            "$root" 2>/dev/null; then
        cp -a "$tree/." "$root/"
    fi
    roots+=("$root")
    rm -f "$root/etc/apt/sources.list"
    for entry in "${archive[@]}"; do echo "deb $entry"; done >"$root/etc/apt/sources.list"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    echo "127.0.1.1 $(hostname)" >>"$root/etc/hosts"
    # Keep what apt downloads in the shared cache; start no services.
    printf 'APT::Keep-Downloaded-Packages "true";\nBinary::apt::APT::Keep-Downloaded-Packages "true";\n' \
        >"$root/etc/apt/apt.conf.d/90zidovizez-keep-debs"
    # A throw-away system need not survive a power cut: dpkg skips its fsyncs.
    echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/zidovizez-unsafe-io"
    printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
    chmod +x "$root/usr/sbin/policy-rc.d"
    mount --bind "$debs" "$root/var/cache/apt/archives"
    mount -t proc proc "$root/proc"
    private_dev "$root"
    mount -t tmpfs tmpfs "$root/run"
    chroot "$root" useradd -m -s /bin/bash tester
    echo 'tester ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/tester"
    install -m 755 "$here/as-user.sh" "$root/usr/local/sbin/zidovizez-as-user"
}

# udevd for system $1, as a desktop has it, but deaf and mute to the host: its
# own network namespace carries no kernel uevent and none of its broadcasts
# out, sysfs is read-only, and the host's hidraw devices are hidden, so the
# README's `udevadm trigger` finds nothing to trigger. The control socket is a
# file in the system's /run, so udevadm reaches it from the chroot.
start_udevd() {
    local root=$1
    chroot "$root" apt-get install -y -q --no-install-recommends udev >"$work/udev.log" 2>&1 \
        || { tail -n 20 "$work/udev.log"; echo "FAILED: udev in $(basename "$root")"; return 1; }
    mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
    if [ -d "$root/sys/class/hidraw" ]; then
        mount -t tmpfs -o ro,mode=755,nosuid,nodev,noexec tmpfs "$root/sys/class/hidraw"
    fi
    unshare --net chroot "$root" /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
}

# Runs one step of as-user.sh in system $1 as the user, in a clean login
# environment. Its output goes to a log, shown whole when the step fails.
as_user() {
    local root=$1 log=$work/$2.log
    shift
    if chroot "$root" /usr/sbin/runuser -u tester -- env -i HOME=/home/tester USER=tester \
            LOGNAME=tester SHELL=/bin/bash LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
            /usr/local/sbin/zidovizez-as-user "$@" >"$log" 2>&1; then
        grep -E '^(\+ |window |zidovizez-cli |apt remove |lintian )' "$log" || true
    else
        grep -v '^(Reading database' "$log" | tail -n 60
        echo "FAILED: $1"
        return 1
    fi
}

# The checkout as a user has it, into the user's folder $2 of system $1: its
# files, not the build folders nor .git.
copy_checkout() {
    local root=$1 name=$2
    mkdir -p "$root/home/tester/$name"
    (cd "$top" && git ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
        | tar --null -T - -cf -) | tar -C "$root/home/tester/$name" -xf -
    chroot "$root" chown -R tester: "/home/tester/$name"
}

# The README's ```sh block under the heading $1, word for word.
readme_block() {
    awk -v heading="$1" '
        $0 == heading { found = 1; next }
        found && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }' "$top/README.md"
}

status=0
step() { echo "--- $1"; }

a=$work/a
new_system "$a"
lap "system A"

# The README's blocks run in the folder scripts/run built in, as a user who
# tried it first would: its build has the blocks' own configuration (a release
# build, no tests), so their build step finds it made and the system builds
# the programs once. The package block first, then the source block: `sudo
# cmake --install` leaves root's files in build/ that a later cpack could not
# overwrite.
checkout=zidovizez
copy_checkout "$a" "$checkout"
# A desktop has udev running: scripts/run installs the rule for it, and the
# package and the source block reload its rules.
start_udevd "$a"
if [ -z "$blocks_only" ]; then
    step "scripts/run in a minimal $suite"
    as_user "$a" scripts-run || status=1
    lap "scripts/run"
    # The rule the package installs, as scripts/run's build made it.
    if cmp "$a/home/tester/$checkout/build/res/70-zidovizez.rules" "$a/etc/udev/rules.d/70-zidovizez.rules"; then
        echo "after scripts/run: /etc/udev/rules.d/70-zidovizez.rules in place"
    else
        echo "FAILED: scripts/run left no udev rule in /etc/udev/rules.d"
        status=1
    fi
fi

readme_block '### From the Debian package' >"$a/home/tester/from-deb.sh"
readme_block '### From source' >"$a/home/tester/from-source.sh"
for block in from-deb from-source; do
    [ -s "$a/home/tester/$block.sh" ] || { echo "FAILED: README.md has no $block block"; exit 1; }
done
step "README: From the Debian package"
as_user "$a" from-deb "$checkout" || status=1
lap "From the Debian package"
step "README: From source"
as_user "$a" from-source "$checkout" || status=1
lap "From source"
chroot "$a" udevadm control --exit || true

made=("$a"/home/tester/"$checkout"/build/zidovizez_*_amd64.deb)
deb=${made[0]}
if [ -f "$deb" ]; then
    step "lintian of $suite on the package"
    as_user "$a" lint "$checkout/build/$(basename "$deb")" || status=1
    lap "lintian"
    [ -z "$keep_deb" ] || cp "$deb" "$keep_deb/"
else
    echo "FAILED: the Debian package block made no .deb"
    status=1
fi

[ -z "$install_deb" ] || deb=$install_deb
if [ -f "$deb" ]; then
    step "$(basename "$deb") in a fresh minimal $suite"
    b=$work/b
    new_system "$b"
    cp "$deb" "$b/home/tester/"
    chroot "$b" chown tester: "/home/tester/$(basename "$deb")"
    as_user "$b" deb-install "$(basename "$deb")" || status=1
    lap "the .deb"
fi

[ "$status" -eq 0 ] && echo "The README's commands work on a minimal Debian $suite."
exit "$status"
