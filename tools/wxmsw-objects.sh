#!/usr/bin/env bash
# Prints the toolkit's objects that the programs and tests of a Windows build
# link, in the order of the libraries' members: the contents of
# scripts/wxmsw-objects. The build must be made against the whole toolkit, so
# that every object a new use of wx needs is there to be found:
#   wxconfig=$(ZIDOVIZEZ_WXMSW_OBJECTS=all scripts/build-wxmsw)
#   cmake -S . -B build-windows-all -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#       -DwxWidgets_CONFIG_EXECUTABLE="$wxconfig"
#   cmake --build build-windows-all -j 2
#   tools/wxmsw-objects.sh build-windows-all >scripts/wxmsw-objects
set -euo pipefail
build=$(cd "${1:?usage: wxmsw-objects.sh WINDOWS_BUILD_DIR}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each program that links wx is linked again (into the temporary folder) with
# the linker saying which archive members it takes.
libraries=()
while IFS= read -r -d '' rsp; do
    grep -q 'libwx_' "$rsp" || continue
    target_dir=$(dirname "$rsp")                # …/CMakeFiles/NAME.dir
    link_dir=$(dirname "$(dirname "$target_dir")")
    command=$(grep -- '-o ' "$target_dir/link.txt" | tail -n 1)
    (cd "$link_dir" && eval "${command/ -o / -o $work/out.exe -Wl,-t,-t -o }") >>"$work/trace" 2>&1 \
        || { echo "linking $(basename "$target_dir" .dir) failed:" >&2; tail -n 20 "$work/trace" >&2; exit 1; }
    while read -r library; do libraries+=("$library"); done \
        < <(grep -o '"[^"]*/libwx_[^"]*\.a"' "$rsp" | tr -d '"')
done < <(find "$build" -name linkLibs.rsp -print0)
[ ${#libraries[@]} -gt 0 ] || { echo "no program in $build links wx" >&2; exit 1; }

sed -n 's/.*libwx_[^)]*\.a)\([A-Za-z0-9_]*\.o\).*/\1/p' "$work/trace" | sort -u >"$work/taken"
cat <<'HEADER'
# The toolkit's objects that the Windows programs and their tests link, in
# the order of the libraries' members: scripts/build-wxmsw builds only these
# (about 270 of 465). Made by tools/wxmsw-objects.sh; make it again when a
# Windows link fails with an undefined reference to a wx symbol.
HEADER
for library in $(printf '%s\n' "${libraries[@]}" | awk '!seen[$0]++'); do
    x86_64-w64-mingw32-ar t "$library" | grep -Fxf "$work/taken" || true
done
