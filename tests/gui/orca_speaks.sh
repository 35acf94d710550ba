#!/usr/bin/env bash
# The window as a blind user meets it: Debian's Orca screen reader on the
# current X display, speech and braille off (so no speech server is ever
# started; with no sound system one hangs), its debug log recording every
# utterance it would speak. Keys go to the window with xdotool: Tab to each
# list, and Orca must say the list's caption and its pick; on Repeat, "Repeat"
# and "button". And the device's state, in its own words, in English and in
# German: a unit found (again after Repeat), none, one this account may not
# open, one that does not answer.
# Everything runs in a private PID namespace (root, as the test stages run) on
# a private D-Bus session, so
# no Orca or accessibility bus outlives the test, and no other Orca on the
# machine is seen (Orca refuses to start beside one) or stopped.
#   orca_speaks.sh TEST_BUILD LOCALE_DIR
set -uo pipefail
[ $# = 2 ] || { echo "usage: orca_speaks.sh TEST_BUILD LOCALE_DIR" >&2; exit 2; }
if [ -z "${ORCA_SPEAKS_INSIDE:-}" ]; then
    command -v orca >/dev/null || { echo "orca is not installed (scripts/packages/test.txt)"; exit 1; }
    export ORCA_SPEAKS_INSIDE=1
    # The namespace's first process ends last: when it does, the kernel ends
    # whatever is left in it.
    exec timeout -k 5 240 unshare --pid --fork --mount-proc dbus-run-session -- "$0" "$@"
fi

scratch=$(mktemp -d)
# The program finds its catalogues beside itself.
mkdir "$scratch/bin" && cp "$1" "$scratch/bin/" && ln -s "$(realpath "$2")" "$scratch/bin/locale"
program=$scratch/bin/$(basename "$1")
out=$scratch/program.out log=$scratch/orca.log
running= orca=
cleanup() {
    # ORCA_SPEAKS_KEEP_LOG=FILE keeps Orca's whole log, to see why it said what it did.
    [ -n "${ORCA_SPEAKS_KEEP_LOG:-}" ] && cp "$log" "$ORCA_SPEAKS_KEEP_LOG"
    # Orca may ignore a polite request while it is busy (and the namespace
    # ends whatever is left when this script ends).
    [ -n "$orca" ] && kill -KILL "$orca" 2>/dev/null
    [ -n "$running" ] && kill "$running" 2>/dev/null
    xprop -root -remove AT_SPI_BUS
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "FAILED: $*"
    echo "--- what Orca would have said:"; grep -o "SPEECH OUTPUT: .*" "$log" | tail -n 30
    echo "--- program output:"; tail -n 20 "$out"
    exit 1
}

# The accessibility bus a session started is named on the display's root
# window, and programs look there first: one left by an earlier session
# (its bus gone with its namespace) is taken away, and so is this one's.
xprop -root -remove AT_SPI_BUS
# Nothing of the machine's own settings or Orca's is read or written.
export HOME=$scratch/home XDG_CONFIG_HOME=$scratch/config XDG_DATA_HOME=$scratch/data
export XDG_RUNTIME_DIR=$scratch/runtime GSETTINGS_BACKEND=memory LANGUAGE=en LC_ALL=C.UTF-8
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$scratch/orca"
chmod 700 "$XDG_RUNTIME_DIR"

# Orca writes its log through a buffer, flushed only when full; a terminal's
# it writes line by line. script(1) gives it one and keeps what it writes.
script --quiet --flush --command "orca --debug --debug-file /dev/tty --user-prefs '$scratch/orca' \
    --disable speech --disable braille --disable braille-monitor --disable main-window --disable splash-window" \
    "$log" >/dev/null 2>&1 </dev/null &
orca=$!
disown "$orca" # ended by a signal at the end, which is no news
# Every wait is bounded by the clock, not by a count of tries: on a busy
# machine a try can take long.
wait_for() { # SECONDS COMMAND...: true once the command is
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.2
    done
}
orca_started() { grep -q "ORCA: Startup complete" "$log" 2>/dev/null; }
wait_for 60 orca_started || fail "Orca did not start"

start_window() { # ENVIRONMENT...: the program with these settings, its window active
    env "$@" "$program" >"$out" 2>&1 &
    running=$!
    window=
    wait_for 60 find_window
    [ -n "$window" ] || fail "no window ($*)"
    timeout 20 xdotool windowactivate --sync "$window" >/dev/null || fail "the window could not be activated"
}
stop_window() {
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4 >/dev/null 2>&1
    wait_for 10 eval '! kill -0 "$running" 2>/dev/null' || kill "$running" 2>/dev/null
    wait "$running" 2>/dev/null
    running=
}
find_window() {
    window=$(xdotool search --onlyvisible --pid "$running" 2>/dev/null | head -n 1)
    [ -n "$window" ] || ! kill -0 "$running" 2>/dev/null
}
start_window
# Orca has found the window once it names the button that has the focus.
repeat_named() { grep -q "SPEECH OUTPUT: 'Repeat" "$log"; }
wait_for 30 repeat_named || fail "Orca did not name the focused button"

# Orca runs behind on a busy machine: after each key, what it says is read
# until it has said every word expected, for 30 s at most.
spoken_since() { # LINE: every utterance after that line of the log, on one line
    grep "SPEECH OUTPUT:" "$log" | tail -n +"$(($1 + 1))" | sed "s/.*SPEECH OUTPUT: //" | tr '\n' ' '
}
said=0 # utterances before the last key or window
expect_said() { # KEY WHAT WORD... (KEY -: no key, what was said since the window opened)
    local key=$1 what=$2 before=$said spoken word missing
    shift 2
    if [ "$key" != - ]; then
        before=$(grep -c "SPEECH OUTPUT:" "$log")
        xdotool key --clearmodifiers "$key"
    fi
    local deadline=$((SECONDS + 30))
    while [ "$SECONDS" -lt "$deadline" ]; do
        spoken=$(spoken_since "$before")
        missing=
        for word in "$@"; do
            grep -qiF -- "$word" <<<"$spoken" || { missing=$word; break; }
        done
        [ -z "$missing" ] && return 0
        sleep 0.2
    done
    fail "on $what Orca said: $spoken (no \"$missing\")"
}

# Repeat has the focus when the window opens; Tab on, and Shift+Tab back.
expect_said Tab "the pulse-width list" "Pulse width" "50 ms" "combo box" "A Model 5318 is attached and ready"
expect_said Tab "the encoder-ratio list" "Encoder Ratio" "1 : 2" "combo box"
expect_said shift+Tab "the pulse-width list again" "Pulse width"
expect_said shift+Tab "Repeat" "Repeat" "button"
stop_window

# The state: the window opens with Repeat focused; Tab and back, and Orca says
# the list's state and Repeat's. English, then German.
state_said() { # LANGUAGE UNIT WHAT WORD...
    local language=$1 unit=$2 what=$3
    shift 3
    said=$(grep -c "SPEECH OUTPUT:" "$log")
    start_window LANGUAGE="$language" ZIDOVIZEZ_TEST_UNIT="$unit"
    wait_for 30 eval '[ "$(grep -c "SPEECH OUTPUT:" "$log")" -gt "$said" ]' || fail "Orca said nothing of the window"
    sleep 1 # the first scan's outcome
    expect_said Tab "$what, the pulse-width list ($language)" "$@"
    expect_said shift+Tab "$what, Repeat ($language)" "$@"
}
state_said en none "no unit" "No Model 5318 is attached"
# Repeat scans again, and what it found is told though nothing changed.
# Orca's own speech of a change it is told of is silenced with speech off
# (it speaks a message only with speech on; its focus speech is logged
# either way): that it was told of it, for the control it has in focus, is
# what its log shows.
told() { # Orca's record of the descriptions of Repeat it was told of, one a line
    grep -o 'Dequeued object:property-change:accessible-description \[push button | [^]]*\] (0,0,[^)]*)' "$log"
}
told_of_change() { # WHAT TEXT: Orca is told of Repeat's description TEXT after Space
    local before
    before=$(told | wc -l)
    told_text="(0,0,$2)"
    xdotool key --clearmodifiers space
    wait_for 30 eval 'told | tail -n +$((before + 1)) | grep -qF -- "$told_text"'
}
told_of_change "Repeat pressed" "No Model 5318 is attached." || fail "Orca was not told of the state after Repeat"
stop_window
state_said en denied "a unit this account may not open" \
    "A Model 5318 is attached, but this account may not open /dev/hidraw0: permission denied"
stop_window
state_said de found "a unit found" "Ein Model 5318 ist angeschlossen und bereit"
stop_window
state_said de none "no unit" "Kein Model 5318 angeschlossen"
stop_window
state_said de denied "a unit this account may not open" "darf /dev/hidraw0 nicht öffnen"
stop_window
# A unit that does not answer greys the lists, so Repeat keeps the focus and
# its description changes under it: Orca is told of it, and says it when
# asked where the user is.
not_answering() { # LANGUAGE TEXT
    start_window LANGUAGE="$1" ZIDOVIZEZ_TEST_READ_NEVER_ANSWERS=1
    told_text="(0,0,$2)"
    wait_for 30 eval 'told | grep -qF -- "$told_text"' \
        || fail "Orca was not told that the unit does not answer ($1)"
    # And in its words: Where Am I (keypad Enter) reads the focused Repeat.
    expect_said KP_Enter "Where Am I on Repeat ($1)" "$2"
    stop_window
}
not_answering en "The Model 5318 is not answering; the lists wait for it."
not_answering de "Das Model 5318 antwortet nicht; die Listen warten darauf."
pgrep -a speech-dispatch && fail "a speech server was started"
echo "Orca said each list's caption and pick, Repeat's name and role, and the device's state in English and German"
