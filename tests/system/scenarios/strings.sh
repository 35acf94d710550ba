#!/bin/sh
# In the guest: device strings in any language (é, 日本, 🎛 outside the BMP)
# from uhid devices, in the window and in zidovizez-cli's text and JSON, under
# the locales a desktop runs programs in.
#   strings.sh SOURCE_DIR BUILD_DIR
set -u
source=$1 build=$2
if [ "${IN_HEADLESS:-}" != 1 ]; then
    IN_HEADLESS=1 exec "$source/scripts/headless" /bin/sh "$0" "$@"
fi
tests=$build/tests/system/frame_on_kernel_tests
cli=$build/zidovizez-cli
status=0

product='Modèle 日本 🎛'
serial='é日本🎛-0001'
long_serial='é日本🎛-77777777777777777777777777🎛'
long_shown='é日本🎛-77777777777777777777777777'

for lang in C C.UTF-8; do
    echo "== LANG=$lang: the window"
    LANG=$lang LC_ALL= "$tests" --gtest_color=no --gtest_filter='FrameOnKernel.ShowsStringsInAnyLanguage*' || status=1
done

rm -f /tmp/strings.ready /tmp/long.ready
"$build/tests/system/virtual_5318" --name "$product" --serial "$serial" --ready /tmp/strings.ready &
device=$!
"$build/tests/system/virtual_5318" --name "$product" --serial "$long_serial" --ready /tmp/long.ready &
long=$!
for _ in $(seq 100); do [ -f /tmp/strings.ready ] && [ -f /tmp/long.ready ] && break; sleep 0.1; done

# expect DESCRIPTION FRAGMENT...: each fragment is in $out
expect() {
    what=$1
    shift
    for fragment in "$@"; do
        case "$out" in
        *"$fragment"*) ;;
        *)
            echo "FAILED: $what: missing $fragment in:"
            echo "$out"
            status=1
            return
            ;;
        esac
    done
    echo "ok: $what"
}

for lang in C C.UTF-8; do
    echo "== LANG=$lang: zidovizez-cli"
    out=$(LANG=$lang LC_ALL= "$cli" list 2>&1)
    expect "list, text" "product         $product" "serial number   $serial" "serial number   $long_shown"
    case "$out" in *"$long_serial"*) echo "FAILED: the serial was not cut to 32 units"; status=1 ;; esac
    out=$(LANG=$lang LC_ALL= "$cli" list --json 2>&1)
    expect "list, JSON" "\"product\":\"$product\"" "\"serial_number\":\"$serial\"" \
        "\"serial_number\":\"$long_shown\""
done

kill "$device" "$long"
wait "$device" "$long"
exit $status
