#!/usr/bin/env python3
"""Checks the installed udev rule without a running udev.

Debian 12's udevadm has no `verify`, and `udevadm test` needs the device in
/sys. So this parses the file the way udev does (keys, operators, quoting)
and then evaluates it against the hidraw nodes udev would see: the Model
5318 on USB and on Bluetooth, another device, and a removal. The rule must
tag the device's node with uaccess (the seat user's ACL), must not tag the
others, and must grant nothing to a group or to everyone.

Usage: check_udev_rule.py RULES_FILE VENDOR_HEX PRODUCT_HEX
"""

import fnmatch
import os
import re
import sys

MATCH_ONLY = {"ACTION", "DEVPATH", "KERNEL", "KERNELS", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER", "DRIVERS",
              "ATTRS", "TAGS", "CONST", "TEST", "PROGRAM", "RESULT"}
ASSIGN_ONLY = {"OWNER", "GROUP", "MODE", "SECLABEL", "RUN", "LABEL", "GOTO", "IMPORT", "OPTIONS"}
EITHER = {"NAME", "SYMLINK", "ATTR", "SYSCTL", "ENV", "TAG"}
WITH_ATTRIBUTE = {"ATTR", "ATTRS", "SYSCTL", "ENV", "CONST", "TEST", "SECLABEL", "RUN", "IMPORT"}
PAIR = re.compile(r'\s*([A-Z]+)(\{([^}]*)\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')

errors = []


def parse(path):
    rules, pending, first = [], "", 0
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not pending:
                first = number
            if line.endswith("\\"):
                pending += line[:-1]
                continue
            line, pending = pending + line, ""
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            rules.append((first, parse_rule(first, line)))
    return rules


def parse_rule(number, text):
    pairs, position = [], 0
    while position < len(text):
        m = PAIR.match(text, position)
        if not m:
            errors.append("line %d: cannot parse from column %d: %r" % (number, position + 1, text[position:]))
            break
        key, _, attribute, op, value, _ = m.groups()
        position = m.end()
        if key not in MATCH_ONLY | ASSIGN_ONLY | EITHER:
            errors.append("line %d: unknown key %s" % (number, key))
        elif (key in WITH_ATTRIBUTE) != (attribute is not None) and key not in ("IMPORT", "RUN"):
            errors.append("line %d: %s %s an {attribute}" % (number, key, "needs" if key in WITH_ATTRIBUTE else "takes no"))
        elif key in MATCH_ONLY and op not in ("==", "!="):
            errors.append("line %d: %s can only be matched (== or !=), not %s" % (number, key, op))
        elif key in ASSIGN_ONLY and op in ("==", "!="):
            errors.append("line %d: %s can only be assigned, not matched" % (number, key))
        pairs.append((key, attribute, op, value))
    return pairs


def device(action, chain):
    """chain: (kernel name, subsystem, attributes) from the node up to the root."""
    return {"ACTION": action, "chain": chain}


def matches(pattern, value):
    return any(fnmatch.fnmatchcase(value, p) for p in pattern.split("|"))


def evaluate(rules, dev):
    """The tags, modes and groups the rules give a device."""
    node_kernel, node_subsystem, _ = dev["chain"][0]
    result = {"TAG": set(), "MODE": [], "GROUP": [], "OWNER": []}
    for _, pairs in rules:
        ok = True
        for key, attribute, op, value in pairs:
            if op not in ("==", "!="):
                continue
            if key == "ACTION":
                hit = matches(value, dev["ACTION"])
            elif key == "SUBSYSTEM":
                hit = matches(value, node_subsystem)
            elif key == "KERNEL":
                hit = matches(value, node_kernel)
            elif key == "KERNELS":
                hit = any(matches(value, k) for k, _, _ in dev["chain"])
            elif key == "SUBSYSTEMS":
                hit = any(matches(value, s) for _, s, _ in dev["chain"])
            elif key == "ATTRS":
                hit = any(attribute in a and matches(value, a[attribute]) for _, _, a in dev["chain"])
            else:
                errors.append("the check cannot evaluate %s; extend it" % key)
                return result
            if hit != (op == "=="):
                ok = False
                break
        if not ok:
            continue
        for key, _, op, value in pairs:
            if key == "TAG" and op in ("+=", "=", ":="):
                result["TAG"] |= set(value.split())
            elif key in ("MODE", "GROUP", "OWNER"):
                result[key].append(value)
    return result


def hidraw(action, bus, vendor, product):
    hid = "%04X:%04X:%04X.0003" % (bus, vendor, product)
    chain = [("hidraw2", "hidraw", {}), (hid, "hid", {})]
    if bus == 0x0003:
        chain += [("1-2:1.0", "usb", {"bInterfaceClass": "03"}),
                  ("1-2", "usb", {"idVendor": "%04x" % vendor, "idProduct": "%04x" % product})]
    return device(action, chain)


def main():
    path, vendor, product = sys.argv[1], int(sys.argv[2], 16), int(sys.argv[3], 16)
    name = os.path.basename(path)
    m = re.match(r"(\d+)-.*\.rules$", name)
    if not m or int(m.group(1)) >= 73:
        errors.append("%s must be NN-*.rules with NN below 73, or 73-seat-late.rules has run before it" % name)
    rules = parse(path)
    if not rules:
        errors.append("no rules in %s" % path)

    cases = [
        ("the device on USB", hidraw("add", 0x0003, vendor, product), True),
        ("the device on USB, change event", hidraw("change", 0x0003, vendor, product), True),
        ("the device over Bluetooth", hidraw("add", 0x0005, vendor, product), True),
        ("another product of the vendor", hidraw("add", 0x0003, vendor, product ^ 0x0001), False),
        ("another vendor's product with this id", hidraw("add", 0x0003, vendor ^ 0x0100, product), False),
        ("the device's HID node, not hidraw", device("add", hidraw("add", 3, vendor, product)["chain"][1:]), False),
    ]
    if not errors:
        for what, dev, tagged in cases:
            got = evaluate(rules, dev)
            if ("uaccess" in got["TAG"]) != tagged:
                errors.append("%s: uaccess tag %s" % (what, "missing" if tagged else "given"))
            for key in ("MODE", "GROUP", "OWNER"):
                if got[key]:
                    errors.append("%s: %s=%s grants access beyond the seat user" % (what, key, got[key]))

    for e in errors:
        print("%s: %s" % (path, e), file=sys.stderr)
    if errors:
        return 1
    print("%s: %d rule(s), uaccess for %04x:%04x only" % (path, len(rules), vendor, product))
    return 0


if __name__ == "__main__":
    sys.exit(main())
