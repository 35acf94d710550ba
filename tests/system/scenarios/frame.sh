#!/bin/sh
# In the guest: the window on the kernel's devices.
#   frame.sh SOURCE_DIR BUILD_DIR [TESTS_FOR_QEMU_IDS]
# The tests built for the ids of QEMU's USB devices are optional.
set -u
source=$1 build=$2 qemu_ids_tests=${3:-}
tests=$build/tests/system/frame_on_kernel_tests

if [ "${IN_HEADLESS:-}" != 1 ]; then
    IN_HEADLESS=1 exec "$source/scripts/headless" /bin/sh "$0" "$@"
fi
status=0

# (Strings in any language: scenarios/strings.sh, under several locales;
# following devices: scenarios/events.sh.)
echo "== the window on uhid devices"
"$tests" --gtest_color=no --gtest_filter='FrameOnKernel.*:-*Qemu*:*InAnyLanguage*:*FollowsTheDevice*' || status=1

echo "== as a user without access to the device's node"
"$build/tests/system/virtual_5318" --serial Z5318-LOCKED --ready /tmp/locked.ready &
device=$!
for _ in $(seq 100); do [ -f /tmp/locked.ready ] && break; sleep 0.1; done
ls -l "$(cat /tmp/locked.ready)"
HOME=/tmp setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$tests" --gtest_color=no --gtest_filter='FrameAsUserWithoutAccess.*' || status=1
kill "$device"
wait "$device"

if [ -n "$qemu_ids_tests" ]; then
    echo "== built for QEMU's USB keyboard and tablet"
    "$qemu_ids_tests" --gtest_color=no --gtest_filter='*Qemu*' || status=1
fi
exit $status
