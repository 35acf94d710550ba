#!/usr/bin/env bash
# scripts/install-udev-rule on a made-up root: the rule installed once, with
# udev told to reload and to apply it to the matching units' nodes only; left
# alone where a rule of its name is there already; nothing where no udev runs.
# udevadm (and sudo, for a run as a user) record their calls instead of
# acting: the host's udev is never told anything. That a real udevd takes the
# rule is the minimal-Debian stage's.
#   install_udev_rule_test.sh SOURCE_DIR RULE_FILE
set -uo pipefail
top=$1 rule=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAILED: $*"; failed=1; }

mkdir -p "$scratch/bin"
printf '#!/bin/sh\necho "udevadm $*" >>"%s/calls"\n' "$scratch" >"$scratch/bin/udevadm"
printf '#!/bin/sh\nexec "$@"\n' >"$scratch/bin/sudo"
chmod +x "$scratch/bin/udevadm" "$scratch/bin/sudo"
ids=$(sed -n 's/.*KERNELS=="\*:\([0-9A-F]*:[0-9A-F]*\)\.\*".*/\1/p' "$rule")
[ -n "$ids" ] || { echo "FAILED: no ids in $rule"; exit 1; }

# A root with udev running and two hidraw nodes: one a Model 5318's, one a mouse's.
make_root() {
    root=$scratch/root
    rm -rf "$root" "$scratch/calls" && touch "$scratch/calls"
    mkdir -p "$root/run/udev" "$root/sys/class/hidraw"
    local hid
    for hid in "0003:$ids.0004/hidraw/hidraw3" "0003:046D:C52B.0001/hidraw/hidraw0"; do
        mkdir -p "$root/sys/devices/usb1/$hid"
        ln -s ../.. "$root/sys/devices/usb1/$hid/device"
        ln -s "../../devices/usb1/$hid" "$root/sys/class/hidraw/$(basename "$hid")"
    done
}
install_rule() {
    PATH="$scratch/bin:$PATH" ZIDOVIZEZ_UDEV_ROOT=$root "$top/scripts/install-udev-rule" "$rule" >"$scratch/out" 2>&1 \
        || fail "install-udev-rule failed: $(cat "$scratch/out")"
}

make_root
install_rule
cmp -s "$rule" "$root/etc/udev/rules.d/70-zidovizez.rules" || fail "the rule is not in etc/udev/rules.d"
expected="udevadm control --reload-rules
udevadm trigger --action=change $root/sys/class/hidraw/hidraw3"
[ "$(cat "$scratch/calls")" = "$expected" ] || fail "udevadm was called as: $(cat "$scratch/calls")"
grep -q "hidraw3" "$scratch/out" || fail "it does not say which node it applied the rule to: $(cat "$scratch/out")"

: >"$scratch/calls"
install_rule
grep -q "in place already" "$scratch/out" || fail "a second run does not say the rule is there: $(cat "$scratch/out")"
[ ! -s "$scratch/calls" ] || fail "a second run called $(cat "$scratch/calls")"

make_root
mkdir -p "$root/usr/lib/udev/rules.d" && echo "# an older package's" >"$root/usr/lib/udev/rules.d/70-zidovizez.rules"
install_rule
[ ! -e "$root/etc/udev/rules.d/70-zidovizez.rules" ] || fail "a rule was added beside the package's"
grep -q "not this build's" "$scratch/out" || fail "another rule in place is not named: $(cat "$scratch/out")"

make_root
rmdir "$root/run/udev"
install_rule
[ ! -e "$root/etc/udev/rules.d/70-zidovizez.rules" ] && [ ! -s "$scratch/calls" ] || fail "a rule was installed with no udev"
grep -q "no udev" "$scratch/out" || fail "no word without udev: $(cat "$scratch/out")"

[ $failed = 0 ] && echo "the rule installed and applied to the unit's node alone, once, and only where udev runs"
exit $failed
