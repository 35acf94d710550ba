#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks it: the files it
# installs, its dependencies, the desktop entry and metainfo (validated), the
# udev rule (parsed and evaluated), the maintainer scripts (with and without
# udev). As root, and unless the package is installed already, it is then
# installed for real with dpkg, udev's own parser reads the rule, a virtual
# Model 5318 gets its node tagged for the seat user (where the kernel offers
# uhid), and the package is purged again.
#
# Usage: test-package.sh BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
failures=0
check() {
    local what=$1
    shift
    if "$@"; then echo "ok   $what"; else echo "FAIL $what"; failures=$((failures + 1)); fi
}
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

vendor=$(cache VendorId)
product=$(cache ProductId)
app_id=org.zidovizez.zidovizez
rule=usr/lib/udev/rules.d/70-zidovizez.rules

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

rm -f "$build"/zidovizez_*.deb
if ! (cd "$build" && cpack -G DEB >"$scratch/cpack.log" 2>&1); then
    cat "$scratch/cpack.log"
    echo "FAIL cpack -G DEB"
    exit 1
fi
deb=$(ls "$build"/zidovizez_*.deb)
echo "package: $deb"
dpkg-deb -x "$deb" "$scratch/root"
dpkg-deb -e "$deb" "$scratch/control"
root=$scratch/root

# --- contents ---------------------------------------------------------------
check "the utility is installed and runnable" test -x "$root/usr/bin/zidovizez"
if [ -x "$build/zidovizez-cli" ]; then
    check "the command-line tool is installed" test -x "$root/usr/bin/zidovizez-cli"
    check "its manual page, compressed" test -f "$root/usr/share/man/man1/zidovizez-cli.1.gz"
    check "its bash completion" test -f "$root/usr/share/bash-completion/completions/zidovizez-cli"
    check "the command-line tool runs from the package" bash -c "'$root/usr/bin/zidovizez-cli' --help >/dev/null"
fi
check "the utility's manual page, compressed" test -f "$root/usr/share/man/man1/zidovizez.1.gz"
check "no manual page left uncompressed" test -z "$(find "$root/usr/share/man" -type f ! -name '*.gz')"
check "the manual pages format without warnings" bash -c "for page in '$root'/usr/share/man/man1/*.gz; do
    out=\$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l \"\$page\" 2>&1 >/dev/null) || exit 1
    [ -z \"\$out\" ] || { echo \"\$out\"; exit 1; }
done"
check "the demo is not installed" test ! -e "$root/usr/bin/zidovizez-demo"
check "the udev rule is where udev reads rules" test -f "$root/$rule"
check "desktop entry" test -f "$root/usr/share/applications/$app_id.desktop"
check "metainfo" test -f "$root/usr/share/metainfo/$app_id.metainfo.xml"
# The window's languages: a catalogue each where gettext's programs keep
# theirs, and the desktop entry and metainfo carry the same languages.
languages=$(grep -v '^#' "$here/../../po/LINGUAS")
for language in $languages; do
    check "catalogue $language" test -s "$root/usr/share/locale/$language/LC_MESSAGES/zidovizez.mo"
    check "desktop entry in $language" grep -q "^Name\[$language\]=" "$root/usr/share/applications/$app_id.desktop"
    check "metainfo in $language" grep -q "<summary xml:lang=\"$language\">" "$root/usr/share/metainfo/$app_id.metainfo.xml"
done
check "the German catalogue is the window's" bash -c "msgunfmt '$root/usr/share/locale/de/LC_MESSAGES/zidovizez.mo' |
    grep -q 'msgstr \"Pulsbreite\"'"
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not a PNG")' "$1"; }
for size in 16 32 48 256; do
    icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/zidovizez.png
    check "icon ${size}x${size}" test "$( [ -f "$icon" ] && png_size "$icon")" = "${size}x${size}"
done
check "nothing outside /usr but the station's configuration" test "$(ls "$root" | tr '\n' ' ')" = "etc usr "
check "in /etc only the station's configuration" test "$(cd "$root/etc" && find . -type f)" = ./zidovizez/station.conf
check "the station's configuration is a conffile" test "$(cat "$scratch/control/conffiles")" = /etc/zidovizez/station.conf
check "files belong to root, none writable by others" \
    test -z "$(dpkg-deb -c "$deb" | awk '$2 != "root/root" || substr($1, 9, 1) == "w"')"

# --- control data -------------------------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "     Depends: $depends"
for library in libwxgtk3.2 libudev1 libstdc++6; do
    check "depends on $library" grep -q "$library" <<<"$depends"
done
check "package name and version" test "$(dpkg-deb -f "$deb" Package Version | tr '\n' ' ')" = \
    "Package: zidovizez Version: $(cache CMAKE_PROJECT_VERSION) "
check "the binary's libraries are all there" bash -c "! ldd '$root/usr/bin/zidovizez' | grep -q 'not found'"

# --- licence and changelog -----------------------------------------------------
doc=$root/usr/share/doc/zidovizez
check "copyright file in Debian's machine-readable form" \
    test "$(head -1 "$doc/copyright" 2>/dev/null)" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/"
check "copyright: our files under the MIT (Expat) licence" grep -qx 'License: Expat' "$doc/copyright"
# The licence text, as DEP-5 indents it, must be LICENSE's own.
check "copyright carries LICENSE's text and holder" python3 - "$here/../../LICENSE" "$doc/copyright" <<'PY'
import sys
licence = open(sys.argv[1]).read().splitlines()
copyright = open(sys.argv[2]).read()
holder = next(l for l in licence if l.startswith("Copyright (c) "))[len("Copyright (c) "):]
text = licence[next(i for i, l in enumerate(licence) if l.startswith("Permission is hereby granted")):]
while text and not text[-1]:
    text.pop()
indented = "\n".join(" " + l if l else " ." for l in text)
sys.exit(0 if f"Copyright: {holder}\n" in copyright and indented in copyright else 1)
PY
# Every library the package depends on is named, with its terms.
for library in $(dpkg-deb -f "$deb" Depends | sed 's/([^)]*)//g; s/[,|]/ /g'); do
    check "copyright names $library" grep -q "$library" "$doc/copyright"
done
check "changelog, compressed" test -f "$doc/changelog.gz"
check "changelog's latest entry is this version" bash -c \
    "zcat '$doc/changelog.gz' | dpkg-parsechangelog -l - -S Version | grep -qx '$(cache CMAKE_PROJECT_VERSION)'"
check "metainfo names the licence and the developer" bash -c \
    "grep -q '<project_license>MIT</project_license>' '$root/usr/share/metainfo/$app_id.metainfo.xml' &&
     grep -q '<name>The Zidovizez developers</name>' '$root/usr/share/metainfo/$app_id.metainfo.xml'"

# --- Debian's checker, hardening -------------------------------------------------
# lintian, informational and pedantic tags included: nothing at all. A finding
# that does not apply would get an override with a comment saying why; none is
# needed today.
missing_tool() {
    if [ "${CI:-}" = true ]; then
        echo "FAIL $1: not installed (scripts/install-deps package)"
        failures=$((failures + 1))
    else
        echo "skip $1: not installed (scripts/install-deps package)"
    fi
}
if command -v lintian >/dev/null; then
    lintian -I --pedantic --fail-on error,warning,info,pedantic "$deb" >"$scratch/lintian.log" 2>&1
    status=$?
    # Debian 12's lintian asks for an init script beside a systemd unit; the
    # station service cannot run without systemd (its account, credential and
    # sandbox are systemd's), and Debian 13's lintian no longer knows the tag,
    # where an override of it would be an error (alien-tag). So that one note
    # is let through here, for that one unit, and no override is shipped.
    no_init_script='I: zidovizez: package-supports-alternative-init-but-no-init.d-script [usr/lib/systemd/system/zidovizez-station.service]'
    grep -v 'running with root privileges' "$scratch/lintian.log" | grep -vxF "$no_init_script" >"$scratch/lintian.tags"
    if grep -qxF "$no_init_script" "$scratch/lintian.log"; then
        echo "     lintian $(lintian --version | awk '{print $2}'): package-supports-alternative-init-but-no-init.d-script for the station service alone (systemd only)"
        [ -s "$scratch/lintian.tags" ] || status=0
    fi
    cat "$scratch/lintian.tags"
    check "lintian -I --pedantic: nothing to report" test $status -eq 0 -a ! -s "$scratch/lintian.tags"
else
    missing_tool lintian
fi
# Built with Debian's hardening flags and stripped as dh_strip strips. Control
# flow protection is not asked for: Debian 12's C library start files carry
# no IBT/SHSTK mark, so the linker leaves it off every program (our own code
# is compiled with -fcf-protection).
programs=("$root/usr/bin/zidovizez")
[ -x "$root/usr/bin/zidovizez-cli" ] && programs+=("$root/usr/bin/zidovizez-cli")
if command -v hardening-check >/dev/null; then
    check "hardening-check: PIE, stack protector, fortify, relro, bindnow" \
        hardening-check --quiet --nocfprotection "${programs[@]}"
else
    missing_tool hardening-check
fi
for program in "${programs[@]}"; do
    check "$(basename "$program") stripped, without .comment or .note" bash -c \
        "file -b '$program' | grep -q ', stripped' && ! readelf -S -W '$program' | grep -Eq ' \\.(comment|note) '"
done

# --- validators -------------------------------------------------------------
check "desktop-file-validate" desktop-file-validate "$root/usr/share/applications/$app_id.desktop"
check "appstreamcli validate" appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml"
modalias=$(printf 'usb:v%04Xp%04Xd*' "0x$vendor" "0x$product")
check "metainfo offers the utility for $modalias" \
    grep -qF "<modalias>$modalias</modalias>" "$root/usr/share/metainfo/$app_id.metainfo.xml"
check "udev rule: syntax, and uaccess for the device only" python3 "$here/check_udev_rule.py" "$root/$rule" "$vendor" "$product"

# --- the station service --------------------------------------------------------
unit=$root/usr/lib/systemd/system/zidovizez-station.service
station_rule=$root/usr/lib/udev/rules.d/71-zidovizez-station.rules
check "the station's unit, sysusers file and line schema are installed" test -f "$unit" -a \
    -f "$root/usr/lib/sysusers.d/zidovizez.conf" -a -f "$root/usr/share/zidovizez/line_schema.sql"
check "the station's rule gives its group the device's nodes only" test "$(grep -v '^#' "$station_rule")" = \
    "ACTION!=\"remove\", SUBSYSTEM==\"hidraw\", KERNELS==\"*:$(printf %04X "0x$vendor"):$(printf %04X "0x$product").*\", GROUP=\"zidovizez-station\", MODE=\"0660\""
check "the desktop rule stays uaccess only" bash -c "! grep -Eq 'GROUP|MODE' '$root/$rule'"
if command -v systemd-analyze >/dev/null; then
    # Checked as installed, but for the program's path: the unit names it
    # bare (systemd finds it in /usr/bin), which here is the package's copy.
    mkdir -p "$scratch/unit"
    sed "s|^\(Exec[A-Za-z]*=\)zidovizez-cli |\1$root/usr/bin/zidovizez-cli |" "$unit" >"$scratch/unit/zidovizez-station.service"
    check "systemd-analyze verify: the unit holds" systemd-analyze verify --man=no "$scratch/unit/zidovizez-station.service"
    exposure=$(systemd-analyze security --offline=yes "$scratch/unit/zidovizez-station.service" 2>/dev/null |
        sed -n 's/.*Overall exposure level for zidovizez-station.service: \([0-9.]*\).*/\1/p')
    echo "     exposure (systemd-analyze security): $exposure"
    check "the unit's exposure is 2.0 or lower" python3 -c "import sys; sys.exit(0 if float('$exposure' or 99) <= 2.0 else 1)"
else
    missing_tool systemd-analyze
fi

# --- maintainer scripts -------------------------------------------------------
# A fake udevadm records its calls; another one fails as without a running udev.
mkdir -p "$scratch/recording" "$scratch/failing" "$scratch/none"
printf '#!/bin/sh\necho "udevadm $*" >>"%s"\n' "$scratch/calls" >"$scratch/recording/udevadm"
printf '#!/bin/sh\necho "udevadm $*" >>"%s"\nexit 1\n' "$scratch/calls" >"$scratch/failing/udevadm"
chmod +x "$scratch/recording/udevadm" "$scratch/failing/udevadm"
expected="udevadm control --reload-rules
udevadm trigger --subsystem-match=hidraw --action=change"
# They act on a root of their own (DPKG_ROOT), never on this machine's /etc.
mkdir -p "$scratch/dpkgroot/etc/zidovizez"
export DPKG_ROOT=$scratch/dpkgroot
for script in postinst:configure postrm:remove postrm:purge; do
    name=${script%%:*} action=${script#*:}
    mkdir -p "$scratch/dpkgroot/etc/zidovizez"
    rm -f "$scratch/calls"
    check "$name $action reloads the rules and re-triggers hidraw" \
        bash -c "PATH='$scratch/recording:/usr/bin:/bin' sh '$scratch/control/$name' $action && test \"\$(cat '$scratch/calls')\" = '$expected'"
    rm -f "$scratch/calls"
    check "$name $action succeeds when udev is not running" \
        bash -c "PATH='$scratch/failing:/usr/bin:/bin' sh '$scratch/control/$name' $action && test \"\$(cat '$scratch/calls')\" = 'udevadm control --reload-rules'"
done
mkdir -p "$scratch/dpkgroot/etc/zidovizez"
check "postinst succeeds without udevadm" bash -c "PATH='$scratch/none' /bin/sh '$scratch/control/postinst' configure"
check "postinst makes the password file, empty and root's alone" \
    test "$(stat -c %a:%s "$scratch/dpkgroot/etc/zidovizez/pgpass" 2>/dev/null)" = 600:0
echo 'kept' >"$scratch/dpkgroot/etc/zidovizez/pgpass"
check "postinst keeps a password file there" bash -c "PATH='$scratch/none' /bin/sh '$scratch/control/postinst' configure &&
    grep -qx kept '$scratch/dpkgroot/etc/zidovizez/pgpass'"
check "postrm purge removes it" bash -c "PATH='$scratch/failing:/usr/bin:/bin' /bin/sh '$scratch/control/postrm' purge &&
    test ! -e '$scratch/dpkgroot/etc/zidovizez/pgpass'"
unset DPKG_ROOT
rm -f "$scratch/calls"
check "postrm upgrade leaves udev alone" \
    bash -c "PATH='$scratch/recording:/usr/bin:/bin' sh '$scratch/control/postrm' upgrade && test ! -e '$scratch/calls'"

# --- Windows resources ----------------------------------------------------------
# Compiled only by a Windows build of the window; compiled here so a fault in
# them shows before that build meets it.
windres=$(command -v x86_64-w64-mingw32-windres || true)
if [ -n "$windres" ]; then
    version=$(cache CMAKE_PROJECT_VERSION)
    IFS=. read -r major minor patch tweak <<<"$version"
    resources=$here/../../res/windows
    sed -e "s/@PROJECT_VERSION_MAJOR@/$major/" -e "s/@PROJECT_VERSION_MINOR@/$minor/" \
        -e "s/@PROJECT_VERSION_PATCH@/$patch/" -e "s/@PROJECT_VERSION_TWEAK@/$tweak/" \
        -e "s/@PROJECT_VERSION@/$version/" "$resources/zidovizez_version.h.in" >"$scratch/zidovizez_version.h"
    check "Windows resources compile" "$windres" -I "$resources" -I "$scratch" \
        -i "$resources/zidovizez.rc" -O rc -o "$scratch/resources.rc"
    check "file and product version $version" \
        test "$(grep -cE "^ (FILE|PRODUCT)VERSION $major, $minor, $patch, $tweak\$" "$scratch/resources.rc")" = 2
    check "version texts: $version, the licence" \
        bash -c "grep -q 'VALUE \"ProductVersion\", \"$version\"' '$scratch/resources.rc' &&
                 grep -q 'VALUE \"LegalCopyright\", \".*The Zidovizez developers. MIT License.\"' '$scratch/resources.rc'"
    check "file icon with four sizes" grep -q 'Has 4 elements' "$scratch/resources.rc"
    check "manifest embedded" grep -q 'RT_MANIFEST' "$scratch/resources.rc"
    check "manifest asks for common controls 6" \
        grep -q 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "$resources/zidovizez.exe.manifest"
    for manifest in "$resources"/*.exe.manifest; do
        check "$(basename "$manifest") carries the program's version" \
            grep -q "name=\"Zidovizez\.[A-Za-z]*\" version=\"$version\"" "$manifest"
    done
else
    echo "skip Windows resources: x86_64-w64-mingw32-windres is not installed"
fi

# --- a real install -----------------------------------------------------------
# dpkg waits for no lock of its own; other installs on the machine may hold it.
dpkg_retry() {
    local attempt
    for attempt in $(seq 60); do
        if dpkg "$@" >"$scratch/dpkg.log" 2>&1; then return 0; fi
        grep -q 'lock' "$scratch/dpkg.log" || break
        sleep 5
    done
    cat "$scratch/dpkg.log"
    return 1
}

real_install() {
    check "dpkg -i" dpkg_retry -i "$deb"
    check "dpkg reports it installed" \
        test "$(dpkg-query -W -f='${Status}' zidovizez 2>/dev/null)" = "install ok installed"
    check "the rule is installed for udev" test -f "/$rule"

    if command -v udevadm >/dev/null; then
        # udev parses every rules file when it tests any device; a fault in
        # ours shows as a message naming its file and line.
        local any=/sys/class/net/lo
        [ -e "$any" ] || any=$(ls -d /sys/class/*/* 2>/dev/null | head -1)
        udevadm test "$any" >"$scratch/udev-any.log" 2>&1
        check "udev reads the rule" grep -q "Reading rules file: /$rule" "$scratch/udev-any.log"
        check "udev finds no fault in the rule" bash -c "! grep '70-zidovizez.rules:[0-9]' '$scratch/udev-any.log'"

        # On a node of a (virtual) Model 5318 the rule must add the uaccess tag.
        mkfifo "$scratch/hold"
        python3 "$here/uhid_device.py" "$vendor" "$product" <"$scratch/hold" >"$scratch/node" 2>"$scratch/uhid.log" &
        local uhid=$!
        exec 9>"$scratch/hold"
        for _ in $(seq 100); do
            [ -s "$scratch/node" ] || ! kill -0 $uhid 2>/dev/null && break
            sleep 0.1
        done
        if [ -s "$scratch/node" ]; then
            udevadm test "$(cat "$scratch/node")" >"$scratch/udev-node.log" 2>&1
            check "udev tags the device's hidraw node uaccess" grep -q '^TAGS=.*:uaccess:' "$scratch/udev-node.log"
        else
            echo "skip udevadm test on a device node: $(cat "$scratch/uhid.log")"
        fi
        exec 9>&-
        wait $uhid 2>/dev/null
    else
        echo "skip udevadm checks: udev is not installed"
    fi

    check "the station service is neither enabled nor started" bash -c \
        "! ls /etc/systemd/system/*.wants/zidovizez-station.service >/dev/null 2>&1"
    check "the station's group exists" getent group zidovizez-station
    check "dpkg --purge" dpkg_retry --purge zidovizez
    check "the purge removed the password file and the configuration" test ! -e /etc/zidovizez
    check "the purge removed the rule" test ! -e "/$rule"
}

if [ "$(id -u)" -ne 0 ]; then
    echo "skip the real install: not root"
elif dpkg-query -W -f='${Status}' zidovizez 2>/dev/null | grep -q 'ok installed'; then
    echo "skip the real install: zidovizez is installed on this machine already"
else
    # One real install at a time on a shared machine.
    exec 8>/tmp/zidovizez-package-test.lock
    flock 8
    real_install
    exec 8>&-
fi

if [ $failures -gt 0 ]; then
    echo "$failures package check(s) failed"
    exit 1
fi
echo "package checks passed"
