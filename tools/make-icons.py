#!/usr/bin/env python3
"""Draws the program's icon and writes every file made from it.

The icon is an encoder disc (a blue wheel with a ring of slots) around a
light hub that carries one square pulse: the two things the device sets.
It is drawn from shapes, not pixels, so each size is rendered on its own
with edges anti-aliased to the pixel grid.

Writes, relative to the top of the source tree:
  src/frame/ZidovizezFrm_XPM.xpm   the window icon, 32x32, 96 colours + None
  res/icons/zidovizez-N.png        N = 16, 32, 48, 256 (hicolor theme sizes)
  res/windows/zidovizez.ico        the same four sizes for the Windows file icon

Python 3 standard library only; run it again after changing the drawing.
"""

import math
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 256)
XPM_SIZE = 32
XPM_COLOURS = 96  # plus "None" for transparent pixels
XPM_NAME = "ZidovizezFrm_frmNewForm_XPM"

# --- drawing -----------------------------------------------------------------
# Shapes are signed distance functions in a unit square (y downwards),
# negative inside. Coverage of a pixel is the distance, in pixels, mapped
# through a one-pixel ramp: cheap, exact enough, and sharp at every size.


def mix(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def hex_colour(text):
    return tuple(int(text[i:i + 2], 16) / 255 for i in (1, 3, 5))


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def ring(cx, cy, r_inner, r_outer):
    mid, half = (r_inner + r_outer) / 2, (r_outer - r_inner) / 2
    return lambda x, y: abs(math.hypot(x - cx, y - cy) - mid) - half


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - ax - t * dx, py - ay - t * dy)


def polyline(points, width):
    segments = list(zip(points, points[1:]))

    def sdf(x, y):
        return min(segment_distance(x, y, *a, *b) for a, b in segments) - width / 2
    return sdf


def radial_slots(cx, cy, count, r_inner, r_outer, half_width, phase):
    """Rounded radial bars, like the windows of an optical encoder disc."""
    step = 2 * math.pi / count

    def sdf(x, y):
        dx, dy = x - cx, y - cy
        angle = math.atan2(dy, dx) - phase
        angle = (angle + step / 2) % step - step / 2  # nearest slot's frame
        r = math.hypot(dx, dy)
        along, across = r * math.cos(angle), r * math.sin(angle)
        # a capsule from r_inner to r_outer along the slot's axis
        t = max(r_inner, min(r_outer, along))
        return math.hypot(along - t, across) - half_width
    return sdf


def linear_fill(top, bottom, y0, y1):
    top, bottom = hex_colour(top), hex_colour(bottom)
    return lambda x, y: mix(top, bottom, max(0.0, min(1.0, (y - y0) / (y1 - y0))))


def solid(colour):
    c = hex_colour(colour)
    return lambda x, y: c


PULSE = [(0.30, 0.585), (0.415, 0.585), (0.415, 0.415), (0.585, 0.415), (0.585, 0.585), (0.70, 0.585)]


def layers(size):
    """Back to front: (shape, fill). Small sizes get fewer slots and a pulse at
    least 1.5 pixels wide, or they blur into a grey ring and a faint line."""
    slots = 12 if size >= 32 else 8
    return [
        (circle(0.5, 0.5, 0.475), solid("#0f2a55")),                        # rim
        (circle(0.5, 0.5, 0.445), linear_fill("#3a7bd0", "#173f7c", 0.08, 0.92)),  # disc
        (radial_slots(0.5, 0.5, slots, 0.335, 0.395, max(0.032, 0.6 / size), math.pi / slots), solid("#d6e6fa")),
        (circle(0.5, 0.5, 0.27), solid("#0f2a55")),                         # hub edge
        (circle(0.5, 0.5, 0.245), linear_fill("#ffffff", "#d4dbe6", 0.26, 0.74)),  # hub
        (polyline(PULSE, max(0.065, 1.5 / size)), solid("#ef7d1a")),        # the pulse
    ]


def render(size):
    """RGBA rows, floats 0..1, not premultiplied."""
    LAYERS = layers(size)
    pixels = []
    for j in range(size):
        row = []
        for i in range(size):
            x, y = (i + 0.5) / size, (j + 0.5) / size
            r = g = b = a = 0.0  # premultiplied
            for shape, fill in LAYERS:
                coverage = max(0.0, min(1.0, 0.5 - shape(x, y) * size))
                if coverage == 0.0:
                    continue
                cr, cg, cb = fill(x, y)
                r = cr * coverage + r * (1 - coverage)
                g = cg * coverage + g * (1 - coverage)
                b = cb * coverage + b * (1 - coverage)
                a = coverage + a * (1 - coverage)
            row.append((r / a, g / a, b / a, a) if a > 0 else (0.0, 0.0, 0.0, 0.0))
        pixels.append(row)
    return pixels


def to_bytes(value):
    return max(0, min(255, int(round(value * 255))))


# --- PNG ---------------------------------------------------------------------

def png(pixels):
    size = len(pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = bytearray()
    for row in pixels:
        raw.append(0)  # no filter
        for r, g, b, a in row:
            raw += bytes((to_bytes(r), to_bytes(g), to_bytes(b), to_bytes(a)))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


# --- ICO ---------------------------------------------------------------------

def ico_bitmap(pixels):
    """A 32-bit DIB as icons store it: bottom-up BGRA, double height, then an AND mask."""
    size = len(pixels)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for row in reversed(pixels):
        for r, g, b, a in row:
            colour += bytes((to_bytes(b), to_bytes(g), to_bytes(r), to_bytes(a)))
    mask_row = ((size + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        bits = bytearray(mask_row)
        for i, (_, _, _, a) in enumerate(row):
            if to_bytes(a) == 0:  # transparent where alpha is not honoured
                bits[i // 8] |= 0x80 >> (i % 8)
        mask += bits
    return header + bytes(colour) + bytes(mask)


def ico(images):
    """images: {size: pixels}. Small sizes as bitmaps (every Windows reads
    those), 256 as PNG (the only form Windows accepts at that size)."""
    entries, blobs = [], []
    offset = 6 + 16 * len(images)
    for size in sorted(images):
        blob = png(images[size]) if size >= 256 else ico_bitmap(images[size])
        entries.append(struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(blob), offset))
        blobs.append(blob)
        offset += len(blob)
    return struct.pack("<HHH", 0, 1, len(images)) + b"".join(entries) + b"".join(blobs)


# --- XPM ---------------------------------------------------------------------

def median_cut(colours, count):
    """colours: {(r, g, b): weight}. Returns up to count representative colours."""
    boxes = [list(colours.items())]

    def spread(box):
        ranges = [max(c[k] for c, _ in box) - min(c[k] for c, _ in box) for k in range(3)]
        return max(ranges), ranges.index(max(ranges))

    while len(boxes) < count:
        splittable = [b for b in boxes if len(b) > 1]
        if not splittable:
            break
        box = max(splittable, key=lambda b: spread(b)[0] * sum(w for _, w in b))
        boxes.remove(box)
        channel = spread(box)[1]
        box.sort(key=lambda item: item[0][channel])
        total, running, cut = sum(w for _, w in box), 0, 1
        for index, (_, weight) in enumerate(box[:-1]):
            running += weight
            cut = index + 1
            if running * 2 >= total:
                break
        boxes += [box[:cut], box[cut:]]

    palette = []
    for box in boxes:
        total = sum(w for _, w in box)
        palette.append(tuple(int(round(sum(c[k] * w for c, w in box) / total)) for k in range(3)))
    return palette


def xpm(pixels):
    opaque = {}
    for row in pixels:
        for r, g, b, a in row:
            if a >= 0.5:
                key = (to_bytes(r), to_bytes(g), to_bytes(b))
                opaque[key] = opaque.get(key, 0) + 1
    palette = sorted(set(median_cut(opaque, XPM_COLOURS)))
    if len(palette) != XPM_COLOURS:
        sys.exit("make-icons: the drawing has %d distinct colours at %d pixels, the window icon needs %d"
                 % (len(palette), XPM_SIZE, XPM_COLOURS))

    letters = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
    codes = [letters[n // len(letters)] + letters[n % len(letters)] for n in range(XPM_COLOURS + 1)]

    def nearest(colour):
        return min(range(len(palette)), key=lambda n: sum((p - c) ** 2 for p, c in zip(palette[n], colour)))

    lines = ["%d %d %d 2" % (XPM_SIZE, XPM_SIZE, XPM_COLOURS + 1), codes[0] + "\tc None"]
    lines += ["%s\tc #%02x%02x%02x" % (codes[n + 1], *colour) for n, colour in enumerate(palette)]
    cache = {}
    for row in pixels:
        text = ""
        for r, g, b, a in row:
            if a < 0.5:
                text += codes[0]
                continue
            key = (to_bytes(r), to_bytes(g), to_bytes(b))
            if key not in cache:
                cache[key] = codes[nearest(key) + 1]
            text += cache[key]
        lines.append(text)
    body = ",\n".join('"%s"' % line for line in lines)
    return "/* XPM */\nstatic const char *%s[] = {\n%s\n};\n" % (XPM_NAME, body)


def main():
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    images = {size: render(size) for size in SIZES}

    def write(relative, data):
        path = os.path.join(top, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as out:
            out.write(data)
        print(relative)

    for size in SIZES:
        write("res/icons/zidovizez-%d.png" % size, png(images[size]))
    write("res/windows/zidovizez.ico", ico(images))
    write("src/frame/ZidovizezFrm_XPM.xpm", xpm(images[XPM_SIZE]).encode("ascii"))


if __name__ == "__main__":
    main()
