#!/usr/bin/env bash
# The steps of the minimal-Debian test that a user runs, inside the minimal
# system as user "tester" (tests/minimal-debian/run.sh puts this file there).
#   scripts-run | from-source DIR | from-deb DIR | lint FILE | deb-install FILE
#   (and window-shows DIR COMMAND..., which window_shows runs in its namespace)
set -euo pipefail
cd "$HOME"
title='Model 5318 Configuration Utility'

# Tools of this test only, installed after the step under test so that they
# cannot stand in for a package the project forgot.
test_tools() {
    sudo apt-get install -y -q --no-install-recommends xvfb x11-utils >/dev/null
}

# Starts "$@" on a private X display and waits for a window with the
# utility's title. The display and its clients live in a network namespace of
# their own: X clients try the display's abstract socket first, and abstract
# sockets belong to the network namespace, not to the chroot. Xvfb numbers
# its display from this system's /tmp, where the host's displays leave no
# lock, so in the host's namespace the window could open on a test display
# of the host's that has the same number, in the middle of the host's tests.
window_shows() {
    sudo unshare --net -- runuser -u "$USER" -- env -i HOME="$HOME" USER="$USER" LOGNAME="$LOGNAME" \
        SHELL="$SHELL" LANG="$LANG" PATH="$PATH" "$0" window-shows "$PWD" "$@"
}

# window_shows inside its namespace. Xvfb names its display once it takes
# connections, and -noreset keeps it from restarting when its last client
# leaves: a client that came in during that restart was refused ("Unable to
# initialize GTK+").
window_shows_here() {
    local display found=0
    if grep -q ' @/tmp/.X11-unix/' /proc/net/unix; then
        echo "FAILED: another X display's socket is in reach:"
        grep ' @/tmp/.X11-unix/' /proc/net/unix
        return 1
    fi
    rm -f "$HOME/xvfb.display"
    Xvfb -displayfd 3 -noreset -screen 0 1024x768x24 -nolisten tcp -nolisten local \
        3>"$HOME/xvfb.display" >"$HOME/xvfb.log" 2>&1 &
    local xvfb=$!
    for _ in $(seq 300); do
        [ -s "$HOME/xvfb.display" ] && break
        kill -0 "$xvfb" 2>/dev/null || break
        sleep 0.2
    done
    display=:$(head -n 1 "$HOME/xvfb.display" 2>/dev/null)
    if [ "$display" = : ]; then
        echo "FAILED: Xvfb did not start"
        tail -n 20 "$HOME/xvfb.log"
        kill "$xvfb" 2>/dev/null
        return 1
    fi
    DISPLAY=$display "$@" >"$HOME/window.log" 2>&1 &
    local app=$!
    for _ in $(seq 600); do
        if xwininfo -display "$display" -root -tree 2>/dev/null | grep -qF "\"$title\""; then
            found=1
            break
        fi
        kill -0 "$app" 2>/dev/null || break
        sleep 0.2
    done
    kill "$app" 2>/dev/null || true
    wait "$app" 2>/dev/null || true
    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
    if [ "$found" = 1 ]; then
        echo "window \"$title\" shown by: $*"
    else
        echo "FAILED: no window \"$title\" from: $*"
        tail -n 20 "$HOME/window.log"
        return 1
    fi
}

# A README block as the user types it, line by line; apt's questions are
# answered yes. Any failing line fails the step.
readme_block() {
    bash -e -x "$1" < <(yes)
}

case "${1:-}" in
window-shows)
    cd "$2"
    shift 2
    window_shows_here "$@"
    ;;
scripts-run)
    cd zidovizez
    scripts/run --build-only
    test_tools
    # scripts/run itself, as the README gives it: install and build have
    # nothing left to do, and it starts the window.
    window_shows scripts/run
    ;;
from-source)
    cd "$2"
    readme_block "$HOME/from-source.sh"
    zidovizez-cli --version
    test_tools
    window_shows zidovizez
    ;;
from-deb)
    cd "$2"
    readme_block "$HOME/from-deb.sh"
    ;;
lint)
    # The release's own checker, with the AppStream validator it calls.
    sudo apt-get install -y -q --no-install-recommends lintian appstream >/dev/null
    findings=$(lintian -I --pedantic "$2" 2>&1) || true
    # AppStream 1.0 (Debian 13) warns when the metadata names no homepage, and
    # lintian reports any warning as appstream-metadata-validation-failed. The
    # project has no web site yet, and an override would be an error for
    # Debian 12's lintian, which does not know the tag; so that one finding is
    # let through here, but only when the validator's one complaint is the
    # missing homepage.
    tag='W: zidovizez: appstream-metadata-validation-failed Problems reported by "appstreamcli validate-tree".'
    if grep -qxF "$tag" <<<"$findings"; then
        tree=$(mktemp -d)
        dpkg-deb -x "$2" "$tree"
        complaints=$(appstreamcli validate --no-net --pedantic "$tree"/usr/share/metainfo/*.metainfo.xml             | grep -E '^[EWIP]: ' || true)
        rm -rf "$tree"
        if [ "$(sed 's/^[EWIP]: [^ ]*: //' <<<"$complaints")" = url-homepage-missing ]; then
            echo "lintian $(lintian --version | awk '{print $2}'): appstream-metadata-validation-failed for url-homepage-missing alone (no web site yet)"
            findings=$(grep -vxF "$tag" <<<"$findings" || true)
        else
            echo "appstreamcli: $complaints"
        fi
    fi
    # Debian 12's lintian asks for an init script beside the station's unit,
    # which cannot run without systemd; Debian 13's no longer knows the tag,
    # and an override would be an error there (as in tests/package).
    no_init_script='I: zidovizez: package-supports-alternative-init-but-no-init.d-script [usr/lib/systemd/system/zidovizez-station.service]'
    if grep -qxF "$no_init_script" <<<"$findings"; then
        echo "lintian $(lintian --version | awk '{print $2}'): package-supports-alternative-init-but-no-init.d-script for the station service alone (systemd only)"
        findings=$(grep -vxF "$no_init_script" <<<"$findings" || true)
    fi
    if [ -n "$findings" ]; then
        echo "$findings"
        echo "FAILED: lintian $(lintian --version) reports the above"
        exit 1
    fi
    echo "lintian $(lintian --version | awk '{print $2}') -I --pedantic: nothing else to report"
    ;;
deb-install)
    deb=$2
    sudo apt install "./$deb" < <(yes)
    zidovizez-cli --version
    dpkg-query -L zidovizez >"$HOME/package-files"
    # Conffiles (the station's configuration) stay until a purge, as Debian keeps them.
    dpkg-query -W -f='${Conffiles}\n' zidovizez | awk 'NF {print $1}' >"$HOME/package-conffiles"
    test_tools
    window_shows zidovizez
    sudo apt remove zidovizez < <(yes)
    left=0
    while IFS= read -r f; do
        grep -qxF "$f" "$HOME/package-conffiles" && continue
        if [ -f "$f" ] || [ -L "$f" ]; then echo "left behind by apt remove: $f"; left=1; fi
    done <"$HOME/package-files"
    if dpkg-query -W -f='${db:Status-Abbrev}' zidovizez 2>/dev/null | grep -q '^.i'; then
        echo "FAILED: zidovizez is still installed"; left=1
    fi
    [ "$left" = 0 ] || { echo "FAILED: apt remove left files behind"; exit 1; }
    echo "apt remove took every file of the package away"
    ;;
*)
    echo "usage: $0 scripts-run | from-source DIR | from-deb DIR | lint FILE | deb-install FILE" >&2
    exit 2
    ;;
esac
