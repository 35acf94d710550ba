#!/usr/bin/env bash
# The README's commands on a minimal Debian 12, as a new user of Debian runs
# them: a `debootstrap --variant=minbase` system with sudo and a user, and
# nothing else but what the project's own scripts and commands install. This
# machine comes with far more (GoogleTest, Google Benchmark, ...), which can
# hide a missing install step; the minimal system cannot.
#
#   system A: scripts/run (install, build, the window seen under Xvfb), the
#             "From source" block, then the "From the Debian package" block,
#             each word for word from the README;
#   system B: a fresh minimal system where the .deb made in A is installed with
#             apt (its dependencies from Debian alone), run, and removed.
#
# Run as root (chroot, mounts). The bootstrapped tree is cached outside the
# checkout, one a day, and each system is an overlay on it (a copy where
# overlays cannot be mounted); downloaded packages are kept in the cache too,
# so a second run on the same day installs without downloading.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
here=$top/tests/minimal-debian
suite=bookworm

not_here() {
    # CI must not pass a stage that did not run.
    if [ "${CI:-}" = true ]; then echo "FAILED: $*"; exit 1; fi
    echo "SKIPPED: $*"; exit 0
}
[ "$(id -u)" -eq 0 ] || not_here "the minimal Debian system needs root (chroot and mounts)"
command -v debootstrap >/dev/null || not_here "debootstrap is not installed (scripts/install-deps minimal-debian)"

cache=${ZIDOVIZEZ_CACHE:-/var/cache/zidovizez}
mkdir -p "$cache"
# One run at a time: the tree and the downloaded packages are shared.
exec 9>"$cache/minimal-debian.lock"
flock 9
lap() { echo "(${1}: $((SECONDS - lap_start)) s)"; lap_start=$SECONDS; }
lap_start=$SECONDS

# The Debian archive this machine's apt sources already name, in both the
# one-line and the deb822 formats, as apt itself reads them.
mapfile -t archive < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE) $(COMPONENT)' \
    'Created-By: Packages' 'Target-Of: deb' | sort -u)
mirror=
for entry in "${archive[@]}"; do
    read -r uri release _ <<<"$entry"
    [ "$release" = "$suite" ] && { mirror=$uri; break; }
done
[ -n "$mirror" ] || { echo "FAILED: no $suite entry in this machine's apt sources"; exit 1; }

# --- the bootstrapped tree, once a day
tree=$cache/minbase-$suite-$(date -u +%F)
if [ ! -f "$tree/.complete" ]; then
    rm -rf "$cache"/minbase-"$suite"-* 
    echo "--- debootstrap --variant=minbase $suite from $mirror"
    # sudo: how a desktop user runs the README's commands.
    debootstrap --variant=minbase --include=sudo "$suite" "$tree" "$mirror" >"$cache/debootstrap.log" 2>&1 \
        || { tail -n 20 "$cache/debootstrap.log"; echo "FAILED: debootstrap"; exit 1; }
    touch "$tree/.complete"
    lap "debootstrap"
fi
debs=$cache/minimal-debian-debs
mkdir -p "$debs/partial"

work=$(mktemp -d "$cache/minimal-debian.XXXXXX")
roots=()
cleanup() {
    for root in "${roots[@]}"; do
        chroot "$root" udevadm control --exit 2>/dev/null || true
        for m in $(awk -v r="$root" '$2 == r || index($2, r "/") == 1 { print $2 }' /proc/self/mounts | sort -r); do
            umount -l "$m" 2>/dev/null || true
        done
    done
    rm -rf "$work"
}
trap cleanup EXIT

# A new minimal system at $1: the cached tree, the machine's Debian entries,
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
    mount --rbind /dev "$root/dev"
    mount --make-rslave "$root/dev"
    mount -t tmpfs tmpfs "$root/run"
    chroot "$root" useradd -m -s /bin/bash tester
    echo 'tester ALL=(ALL) NOPASSWD: ALL' >"$root/etc/sudoers.d/tester"
    install -m 755 "$here/as-user.sh" "$root/usr/local/sbin/zidovizez-as-user"
}

# Runs one step of as-user.sh in system $1 as the user, in a clean login
# environment. Its output goes to a log, shown whole when the step fails.
as_user() {
    local root=$1 log=$work/$2.log
    shift
    if chroot "$root" /usr/sbin/runuser -u tester -- env -i HOME=/home/tester USER=tester \
            LOGNAME=tester SHELL=/bin/bash LANG=C.UTF-8 PATH=/usr/local/bin:/usr/bin:/bin \
            /usr/local/sbin/zidovizez-as-user "$@" >"$log" 2>&1; then
        grep -E '^(\+ |window |zidovizez-cli |apt remove )' "$log" || true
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

step "scripts/run in a minimal $suite"
copy_checkout "$a" zidovizez
as_user "$a" scripts-run || status=1
lap "scripts/run"

# The package block first, then the source block in the same folder: the
# build they share is made once, and `sudo cmake --install` leaves root's files
# in build/ that a later cpack could not overwrite.
copy_checkout "$a" from-source
readme_block '### From the Debian package' >"$a/home/tester/from-deb.sh"
readme_block '### From source' >"$a/home/tester/from-source.sh"
for block in from-deb from-source; do
    [ -s "$a/home/tester/$block.sh" ] || { echo "FAILED: README.md has no $block block"; exit 1; }
done
# A desktop has udev running: the package and the source block reload its rules.
chroot "$a" apt-get install -y -q --no-install-recommends udev >"$work/udev.log" 2>&1 \
    || { tail -n 20 "$work/udev.log"; echo "FAILED: udev in system A"; exit 1; }
mount -t sysfs sysfs "$a/sys"
chroot "$a" /lib/systemd/systemd-udevd --daemon >/dev/null 2>&1
step "README: From the Debian package"
as_user "$a" from-deb || status=1
lap "From the Debian package"
step "README: From source"
as_user "$a" from-source || status=1
lap "From source"
chroot "$a" udevadm control --exit || true

made=("$a"/home/tester/from-source/build/zidovizez_*_amd64.deb)
deb=${made[0]}
if [ -f "$deb" ]; then
    step "the .deb in a fresh minimal $suite"
    b=$work/b
    new_system "$b"
    cp "$deb" "$b/home/tester/"
    chroot "$b" chown tester: "/home/tester/$(basename "$deb")"
    as_user "$b" deb-install "$(basename "$deb")" || status=1
    lap "the .deb"
else
    echo "FAILED: the Debian package block made no .deb"
    status=1
fi

[ "$status" -eq 0 ] && echo "The README's commands work on a minimal Debian $suite."
exit "$status"
