#!/usr/bin/env bash
# The template and the catalogues against the sources: po/zidovizez.pot must
# be what po/make-pot.sh makes from them now (a text added, changed or moved
# without the template made anew fails), and every language of po/LINGUAS
# must have a catalogue that passes msgfmt --check, translates every text of
# the template, none fuzzy, and holds no text the template has not.
#   check_catalogues.sh SOURCE_DIR VERSION
#   check_catalogues.sh --self-test SOURCE_DIR VERSION: the check must fail on a
#       copy of the tree given a new text without a new template, and on a
#       catalogue missing a text.
set -uo pipefail
self_test=0
[ "${1:-}" = --self-test ] && { self_test=1; shift; }
[ $# = 2 ] || { echo "usage: check_catalogues.sh [--self-test] SOURCE_DIR VERSION" >&2; exit 2; }
top=$(realpath "$1") version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

check() { # TREE: prints what is amiss, false if anything is
    local tree=$1 ok=0 language po missing extra
    "$tree/po/make-pot.sh" "$scratch/fresh.pot" "$version" || return 1
    # The date is when it was made, not what it holds.
    if ! diff -u <(grep -v '^"POT-Creation-Date:' "$tree/po/zidovizez.pot") \
        <(grep -v '^"POT-Creation-Date:' "$scratch/fresh.pot") >"$scratch/diff"; then
        echo "po/zidovizez.pot is not the template of the sources (cmake --build BUILD --target update-pot):"
        cat "$scratch/diff"
        ok=1
    fi
    while read -r language; do
        po=$tree/po/$language.po
        [ -f "$po" ] || { echo "$language: in po/LINGUAS but no po/$language.po"; ok=1; continue; }
        msgfmt --check --statistics -o /dev/null "$po" 2>"$scratch/stats" || { cat "$scratch/stats"; ok=1; continue; }
        grep -qE 'fuzzy|untranslated' "$scratch/stats" && { echo "$language: $(cat "$scratch/stats")"; ok=1; }
        # Every text of the template, and only those, by their msgids.
        # (The template's charset is a placeholder msgcomm will not read.)
        sed 's/charset=CHARSET/charset=UTF-8/' "$scratch/fresh.pot" >"$scratch/utf8.pot"
        msgattrib --no-obsolete -o "$scratch/current.po" "$po"
        missing=$(msgcomm --less-than=2 --unique --no-location "$scratch/utf8.pot" "$scratch/current.po" |
            grep -c '^msgid "[^"]')
        if [ "$missing" != 0 ]; then
            echo "$language: the template and po/$language.po differ in $missing texts:"
            msgcmp --use-untranslated "$po" "$scratch/fresh.pot" 2>&1 | head -n 10
            msgcmp --use-untranslated "$scratch/fresh.pot" "$po" 2>&1 | head -n 10
            ok=1
        fi
    done < <(grep -v '^#' "$tree/po/LINGUAS" | grep .)
    return $ok
}

if [ "$self_test" = 0 ]; then
    check "$top" && echo "the template is the sources', and every catalogue of po/LINGUAS is whole and checked"
    exit
fi

# A copy of what the template is made from, in which a fault is planted.
copy() {
    rm -rf "$scratch/tree" && mkdir -p "$scratch/tree/res"
    cp -r "$top/src" "$top/po" "$scratch/tree/" && cp -r "$top/res/linux" "$scratch/tree/res/"
}
copy
check "$scratch/tree" >/dev/null || { echo "FAILED: the unchanged copy does not pass"; check "$scratch/tree"; exit 1; }
copy
printf '\n#include <wx/intl.h>\nstatic const wxString Planted = _("A text added without the template");\n' \
    >>"$scratch/tree/src/frame/ZidovizezFrm.cpp"
check "$scratch/tree" >"$scratch/out" && { echo "FAILED: a new text in the sources passed"; exit 1; }
grep -q "A text added without the template" "$scratch/out" || { echo "FAILED: the new text is not named"; cat "$scratch/out"; exit 1; }
copy
language=$(grep -v '^#' "$top/po/LINGUAS" | grep . | tail -n 1)
msgattrib --no-obsolete -o - "$top/po/$language.po" | awk '/^msgid "Repeat"$/ { skip = 1 } skip && /^$/ { skip = 0; next } !skip' \
    >"$scratch/tree/po/$language.po"
check "$scratch/tree" >"$scratch/out" && { echo "FAILED: po/$language.po without Repeat passed"; exit 1; }
grep -q "^$language: " "$scratch/out" || { echo "FAILED: the language is not named"; cat "$scratch/out"; exit 1; }
echo "a new text without a new template fails, and so does a catalogue missing a text"
