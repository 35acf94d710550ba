#!/usr/bin/env python3
"""Plugs in a virtual HID device through /dev/uhid (root only) so udev's
rules can be tried on a real hidraw node. Prints the node's sysfs path,
keeps the device until stdin closes, then unplugs it.

Usage: uhid_device.py VENDOR_HEX PRODUCT_HEX
Exit 77 (skipped) when the kernel offers no uhid.
"""

import glob
import os
import struct
import sys
import time

UHID_DESTROY = 1
UHID_CREATE2 = 11
BUS_USB = 0x03
EVENT_SIZE = 4 + 4372  # type + the largest request, create2

# Vendor-defined page, one 8-byte feature report without report ID: the
# Model 5318's shape.
DESCRIPTOR = bytes([0x06, 0x00, 0xFF, 0x09, 0x01, 0xA1, 0x01, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00,
                    0x75, 0x08, 0x95, 0x08, 0xB1, 0x02, 0xC0])


def main():
    vendor, product = int(sys.argv[1], 16), int(sys.argv[2], 16)
    uniq = "zidovizez-test-%d" % os.getpid()
    try:
        fd = os.open("/dev/uhid", os.O_RDWR | os.O_CLOEXEC)
    except OSError as e:
        print("no /dev/uhid: %s" % e.strerror, file=sys.stderr)
        return 77

    request = struct.pack("<128s64s64sHHIIII", b"Zidovizez test device", b"", uniq.encode(), len(DESCRIPTOR),
                          BUS_USB, vendor, product, 0x0101, 0) + DESCRIPTOR
    event = struct.pack("<I", UHID_CREATE2) + request
    os.write(fd, event.ljust(EVENT_SIZE, b"\0"))

    pattern = "/sys/bus/hid/devices/0003:%04X:%04X.*" % (vendor, product)
    node = None
    for _ in range(100):
        for hid in glob.glob(pattern):
            try:
                with open(os.path.join(hid, "uevent")) as f:
                    if "HID_UNIQ=%s\n" % uniq not in f.read():
                        continue
            except OSError:
                continue
            found = glob.glob(os.path.join(hid, "hidraw", "hidraw*"))
            if found:
                node = os.path.realpath(found[0])
        if node:
            break
        time.sleep(0.05)
    if not node:
        print("the virtual device got no hidraw node", file=sys.stderr)
        return 77

    print(node, flush=True)
    sys.stdin.read()
    os.write(fd, struct.pack("<I", UHID_DESTROY).ljust(EVENT_SIZE, b"\0"))
    os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(main())
