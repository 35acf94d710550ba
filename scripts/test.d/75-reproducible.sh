#!/usr/bin/env bash
# Reproducible builds: the release is built a second time (scripts/release:
# a copy of the sources in another folder, wxWidgets for Windows from another
# folder, programs only, later) and must be
# byte for byte the first build, the one the earlier stages made and tested:
# zidovizez, zidovizez-cli and the .deb; zidovizez.exe, zidovizez-cli.exe, the
# Windows archive and installer. The packages are checked as a user would,
# with sha256sum -c against the second build's SHA256SUMS; where bytes
# differ, diffoscope says where.
set -uo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
first=${BUILD_DIR:-$top/build}
first_windows=${WINDOWS_BUILD_DIR:-$top/build-windows}
second=$first-reproducible
version=$(sed -n 's/^project(zidovizez VERSION \([0-9.]*\).*/\1/p' "$top/CMakeLists.txt")
started=$SECONDS
cache() { sed -n "s/^$1:[A-Z]*=//p" "$first/CMakeCache.txt"; }

# The first build's artefacts; the .deb is made here when the package stage
# has not run.
[ -x "$first/zidovizez" ] && [ -x "$first/zidovizez-cli" ] \
    || { echo "FAILED: no programs in $first (scripts/build makes them)"; exit 1; }
deb=$first/zidovizez_${version}_amd64.deb
[ -f "$deb" ] || (cd "$first" && cpack -G DEB >/dev/null 2>&1) || { echo "FAILED: cpack -G DEB in $first"; exit 1; }
pairs=("$first/zidovizez" "$first/zidovizez-cli")
packages=("$deb")

release_args=()
archive=$first_windows/zidovizez-$version-windows-x86_64.zip
setup=$first_windows/zidovizez-$version-setup.exe
if [ -f "$first_windows/zidovizez.exe" ] && [ -f "$archive" ] && [ -f "$setup" ]; then
    pairs+=("$first_windows/zidovizez.exe" "$first_windows/zidovizez-cli.exe")
    packages+=("$archive" "$setup")
elif [ "${CI:-}" = true ]; then
    echo "FAILED: no Windows build in $first_windows to compare with (stage 60-windows makes it)"
    exit 1
else
    echo "SKIPPED: the Windows release: no Windows build in $first_windows (stage 60-windows makes it)"
    release_args+=(--linux-only)
fi

# The second build uses wxWidgets for Windows from another folder, as a build
# on another machine or by another user would (a copy of the cache's: the
# same libraries, another path), so a path of the toolkit's that reached the
# programs shows as a difference.
mkdir -p "$second"
if [ ${#release_args[@]} -eq 0 ]; then
    wxconfig=$("$top/scripts/build-wxmsw") || { echo "FAILED: wxWidgets for Windows"; exit 1; }
    wxprefix=$(dirname "$(dirname "$wxconfig")")
    elsewhere=$second/wxmsw-elsewhere
    rm -rf "$elsewhere"
    cp -a "$wxprefix" "$elsewhere"
    # wx-config is a link into the cache's own folder; in the copy it is a
    # script that runs the copy's with the copy as its prefix.
    config=$(readlink -f "$wxconfig")
    rm -f "$elsewhere/bin/wx-config"
    printf '#!/bin/sh\nexec "%s" --prefix="%s" "$@"\n' \
        "$elsewhere/${config#"$wxprefix"/}" "$elsewhere" >"$elsewhere/bin/wx-config"
    chmod +x "$elsewhere/bin/wx-config"
    export ZIDOVIZEZ_WX_CONFIG=$elsewhere/bin/wx-config
    echo "second build against a copy of wxWidgets for Windows in $elsewhere"
fi

# Built alike: the same build type, its flags and the device ids as the first build.
type=$(cache CMAKE_BUILD_TYPE)
flags_variable=CMAKE_CXX_FLAGS_$(echo "$type" | tr a-z A-Z)
if ! "$top/scripts/release" "${release_args[@]}" "$second" -DCMAKE_BUILD_TYPE="$type" \
        "-D$flags_variable=$(cache "$flags_variable")" \
        -DVendorId="$(cache VendorId)" -DProductId="$(cache ProductId)" >"$second/release.log" 2>&1; then
    tail -n 40 "$second/release.log"
    echo "FAILED: the second build (scripts/release; log: $second.log)"
    exit 1
fi
echo "second build: $((SECONDS - started)) s"

explain() { # FIRST SECOND
    if command -v diffoscope >/dev/null; then
        timeout 600 diffoscope --text - --max-text-report-size 20000 "$1" "$2" | head -n 150
    else
        cmp "$1" "$2"
    fi
}
failures=0
for file in "${pairs[@]}"; do
    again=$second/build-linux/$(basename "$file")
    [[ $file == *.exe ]] && again=$second/build-windows/$(basename "$file")
    if cmp -s "$file" "$again"; then
        echo "ok   $(basename "$file"): the same bytes"
    else
        echo "FAIL $(basename "$file") differs between $file and $again:"
        explain "$file" "$again"
        failures=$((failures + 1))
    fi
done

# Nor does any program carry a folder of the machine that built it (the
# checkout, the build folders, the toolkit's cache), in UTF-8 or in UTF-16 as
# Windows' wide strings: the copy of the toolkit above cannot show a path that
# was compiled into the toolkit itself.
machine_paths=("$top" "$first" "$first_windows")
[ -z "${wxprefix:-}" ] || machine_paths+=("$wxprefix")
for file in "${pairs[@]}"; do
    if ! found=$(python3 - "$file" "${machine_paths[@]}" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
found = sorted({p for p in sys.argv[2:] for code in ("utf-8", "utf-16-le") if p.encode(code) in data})
print(" ".join(found))
sys.exit(1 if found else 0)
PY
    ); then
        echo "FAIL $(basename "$file") carries this machine's folders: $found"
        failures=$((failures + 1))
    fi
done
[ "$failures" -gt 0 ] || echo "ok   no program carries a folder of this machine"

# The first build's packages, checked with the second build's SHA256SUMS.
checked=$(mktemp -d)
trap 'rm -rf "$checked"' EXIT
for package in "${packages[@]}"; do ln -s "$package" "$checked/"; done
if (cd "$checked" && sha256sum -c "$second/SHA256SUMS"); then
    echo "ok   the packages: the same bytes (sha256sum -c)"
else
    for package in "${packages[@]}"; do
        cmp -s "$package" "$second/$(basename "$package")" && continue
        echo "FAIL $(basename "$package") differs from the second build's:"
        explain "$package" "$second/$(basename "$package")"
    done
    echo "(a package made before the latest commit carries that commit's time: the package and Windows stages make it again)"
    failures=$((failures + 1))
fi
echo "(the reproducibility stage: $((SECONDS - started)) s)"
[ $failures -eq 0 ] || { echo "$failures difference(s) between two builds of the same sources"; exit 1; }
echo "two builds of the same sources: byte-identical"
