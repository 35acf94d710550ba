#!/usr/bin/env bash
# scripts/build-wxmsw's deb-src entries, on folders standing in for /etc/apt:
# from a one-line sources.list alone, from deb822 .sources, over an empty file
# an earlier run left, and from sources with no Debian entry (an error, and no
# file left behind).
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }
derive() { ZIDOVIZEZ_APT_ETC=$1 ZIDOVIZEZ_DEB_SRC_ONLY=1 "$top/scripts/build-wxmsw" 2>/dev/null; }
etc() { mkdir -p "$scratch/$1/sources.list.d" && echo "$scratch/$1"; }

dir=$(etc oneline)
printf '%s\n' '# the archive' 'deb http://archive.example/debian bookworm main' \
    'deb [arch=amd64] http://archive.example/debian-security bookworm-security main' >"$dir/sources.list"
derive "$dir" || fail "one-line sources.list: build-wxmsw failed"
[ "$(cat "$dir/sources.list.d/zidovizez-deb-src.list" 2>/dev/null)" = 'deb-src [arch=amd64] http://archive.example/debian-security bookworm-security main
deb-src http://archive.example/debian bookworm main' ] || fail "one-line sources.list: $(ls "$dir/sources.list.d")"
[ ! -e "$dir/sources.list.d/zidovizez-deb-src.sources" ] || fail "one-line sources.list: an empty .sources file left"

dir=$(etc deb822)
printf '%s\n' 'Types: deb' 'URIs: http://archive.example/debian' 'Suites: bookworm' 'Components: main' \
    >"$dir/sources.list.d/debian.sources"
: >"$dir/sources.list.d/zidovizez-deb-src.sources" # as an earlier version left it
derive "$dir" || fail "deb822: build-wxmsw failed"
grep -qx 'Types: deb-src' "$dir/sources.list.d/zidovizez-deb-src.sources" 2>/dev/null || fail "deb822: no deb-src entry"
[ ! -e "$dir/sources.list.d/zidovizez-deb-src.list" ] || fail "deb822: an empty .list file left"

dir=$(etc none)
echo 'deb http://example.org/other stable main' >"$dir/sources.list"
derive "$dir" && fail "no Debian entry: build-wxmsw did not fail"
[ -z "$(ls "$dir/sources.list.d")" ] || fail "no Debian entry: left $(ls "$dir/sources.list.d")"

[ "$failed" = 0 ] && echo "PASSED: deb-src entries from one-line and deb822 sources, no empty file left"
exit "$failed"
