# Sourced by the scripts that look at the utility's window under Wine on the
# current X display: one way to start it, find it, and close it.
export WINEDEBUG=${WINEDEBUG:--all} WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine=$(command -v wine || echo /usr/lib/wine/wine64)
wineserver=$(command -v wineserver || echo /usr/lib/wine/wineserver64)
window_pid= window=

# open_window PROGRAM.exe: starts it, waits for its window and activates it,
# then gives the first activation's scan time to fill it. Sets window_pid
# and window; fails when no window shows.
open_window() {
    "$wine" "$1" >/dev/null 2>&1 &
    window_pid=$!
    window=
    for _ in $(seq 600); do
        window=$(xdotool search --onlyvisible --name '^Model 5318 Configuration Utility$' 2>/dev/null | head -n 1)
        [ -n "$window" ] && break
        sleep 0.1
    done
    [ -n "$window" ] || return 1
    timeout 20 xdotool windowactivate --sync "$window" >/dev/null 2>&1
    sleep 1.5
}

# close_window: Alt+F4, and the program is stopped if it has not ended 10 s later.
close_window() {
    [ -n "$window_pid" ] || return 0
    [ -n "$window" ] && xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 >/dev/null 2>&1
    for _ in $(seq 100); do kill -0 "$window_pid" 2>/dev/null || break; sleep 0.1; done
    kill "$window_pid" 2>/dev/null
    wait "$window_pid" 2>/dev/null
    window_pid= window=
}
