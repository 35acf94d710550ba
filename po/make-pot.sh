#!/usr/bin/env bash
# Makes the template anew: every text of the sources (all of them, so a file
# that gains its first text is never missed), of the desktop entry and of the
# metainfo. A text in more than one keeps every place it comes from, so a
# translator sees that the window's title is also the menu's entry.
# Paths are relative to the source tree, so the template names no machine;
# references name files, not lines, so an edit that only moves a text leaves
# the template as it is.
#   po/make-pot.sh OUTPUT VERSION
set -euo pipefail
[ $# = 2 ] || { echo "usage: po/make-pot.sh OUTPUT VERSION" >&2; exit 2; }
out=$(realpath -m "$1") version=$2
cd "$(dirname "$0")/.."
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
app_id=org.zidovizez.zidovizez
find src \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort >"$scratch/sources"
header=(--add-location=file --package-name=zidovizez --package-version="$version" --msgid-bugs-address=https://zidovizez.example/issues)
xgettext "${header[@]}" --language=C++ --from-code=UTF-8 --keyword=_ --add-comments=TRANSLATORS: \
    --files-from="$scratch/sources" -o "$scratch/zidovizez.pot"
# Joined by xgettext itself: merging templates afterwards (msgcat) keeps only
# the first file's references.
xgettext "${header[@]}" --join-existing --language=Desktop -o "$scratch/zidovizez.pot" res/linux/$app_id.desktop
xgettext "${header[@]}" --join-existing --its=/usr/share/gettext/its/metainfo.its -o "$scratch/zidovizez.pot" \
    res/linux/$app_id.metainfo.xml.in
mv "$scratch/zidovizez.pot" "$out"
