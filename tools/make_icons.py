#!/usr/bin/env python3
"""Draws the Quillpost mark and writes the bundle icons into icons/ and the fifteen
appearance images into app-icons/.

The mark is a red rounded square with a white stroke that runs level from the left, dips to a
point at the centre and rises level to the right (the envelope flap of the loader page's mark).
Edges are antialiased from signed distances, so every size is drawn from the same geometry.

The appearance images are 256 x 256 RGBA, one per colour scheme and style: "solid" is a flat
square in the scheme's colour with the mark in a light colour, "frosted" the same square under
a glossy light gradient, "clear" a white square with the mark in the scheme's accent colour.

Usage: tools/make_icons.py [ICONS_DIR [APP_ICONS_DIR]]
       (defaults: the icons/ and app-icons/ folders next to tools/)
"""

import math
import os
import struct
import sys
import zlib

RED = (226, 72, 77)
WHITE = (255, 255, 255)
# The stroke's path in a 64-unit box.
STROKE_PATH = [(6, 24), (18, 24), (32, 40), (46, 24), (58, 24)]
# Corner radius and stroke width as drawn at 32 pixels; other sizes scale them.
CORNER_RADIUS_AT_32 = 4.0
STROKE_WIDTH_AT_32 = 2.0

# Appearance schemes in the program's order: the square's colour, the mark on it, and the
# accent the mark takes on a white square.
SCHEMES = [
    ("quillpost", (226, 72, 77), WHITE, (226, 72, 77)),
    ("midnight", (24, 26, 33), (232, 234, 240), (24, 26, 33)),
    ("slate", (52, 104, 196), WHITE, (52, 104, 196)),
    ("paper", (245, 237, 218), (204, 58, 52), (204, 58, 52)),
    ("moss", (62, 122, 76), (245, 237, 218), (62, 122, 76)),
]
STYLES = ["solid", "frosted", "clear"]
APP_ICON_SIZE = 256
CLEAR_SQUARE = (255, 255, 255)
# The thin edge that keeps the white square visible on a white panel.
CLEAR_EDGE = (214, 214, 218)

ICO_SIZES = [32, 16, 24, 48, 64, 256]
# ICNS entry types that hold PNG data, by pixel size.
ICNS_TYPES = [(b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
              (b"ic09", 512)]


def clamp01(value):
    return 0.0 if value < 0.0 else 1.0 if value > 1.0 else value


def rounded_square_distance(x, y, size, radius):
    """Signed distance from (x, y) to the edge of a rounded square filling [0, size]^2."""
    half = size / 2.0
    qx = abs(x - half) - (half - radius)
    qy = abs(y - half) - (half - radius)
    outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
    inside = min(max(qx, qy), 0.0)
    return outside + inside - radius


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = clamp01(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def draw_mark(size):
    """The mark at `size` x `size` pixels as straight (not premultiplied) RGBA rows."""
    scale = size / 32.0
    radius = CORNER_RADIUS_AT_32 * scale
    half_width = max(STROKE_WIDTH_AT_32 * scale, 1.0) / 2.0
    unit = size / 64.0
    points = [(x * unit, y * unit) for x, y in STROKE_PATH]
    segments = list(zip(points, points[1:]))
    rows = []
    for row in range(size):
        line = bytearray()
        cy = row + 0.5
        for col in range(size):
            cx = col + 0.5
            # Coverage of a pixel is approximated by its centre's signed distance to the edge.
            alpha = clamp01(0.5 - rounded_square_distance(cx, cy, size, radius))
            if alpha == 0.0:
                line += b"\0\0\0\0"
                continue
            nearest = min(segment_distance(cx, cy, ax, ay, bx, by) for (ax, ay), (bx, by) in segments)
            ink = clamp01(half_width + 0.5 - nearest)
            for red, white in zip(RED, WHITE):
                line.append(round(red + (white - red) * ink))
            line.append(round(alpha * 255))
        rows.append(bytes(line))
    return rows


def mix(low, high, amount):
    return tuple(a + (b - a) * amount for a, b in zip(low, high))


def draw_app_icon(size, square, ink, style):
    """One appearance image as straight RGBA rows."""
    scale = size / 32.0
    radius = CORNER_RADIUS_AT_32 * scale
    half_width = max(STROKE_WIDTH_AT_32 * scale, 1.0) / 2.0
    unit = size / 64.0
    points = [(x * unit, y * unit) for x, y in STROKE_PATH]
    segments = list(zip(points, points[1:]))
    rows = []
    for row in range(size):
        line = bytearray()
        cy = row + 0.5
        for col in range(size):
            cx = col + 0.5
            distance = rounded_square_distance(cx, cy, size, radius)
            alpha = clamp01(0.5 - distance)
            if alpha == 0.0:
                line += b"\0\0\0\0"
                continue
            colour = square
            if style == "frosted":
                # A light sheen from the top edge that fades out below the middle, and a
                # brighter band where it ends, like light on glass.
                t = cy / size
                sheen = 0.55 * (1.0 - t / 0.6) if t < 0.6 else 0.0
                colour = mix(colour, WHITE, clamp01(sheen))
            elif style == "clear":
                edge = clamp01(1.5 + distance) * clamp01(-distance)
                colour = mix(colour, CLEAR_EDGE, clamp01(edge * 2.0))
            nearest = min(segment_distance(cx, cy, ax, ay, bx, by) for (ax, ay), (bx, by) in segments)
            amount = clamp01(half_width + 0.5 - nearest)
            pixel = mix(colour, ink, amount)
            line += bytes(round(channel) for channel in pixel)
            line.append(round(alpha * 255))
        rows.append(bytes(line))
    return rows


def app_icon_images():
    """(file name, PNG bytes) of the fifteen appearance images, in the program's order."""
    images = []
    for name, colour, light, accent in SCHEMES:
        for style in STYLES:
            square, ink = (CLEAR_SQUARE, accent) if style == "clear" else (colour, light)
            rows = draw_app_icon(APP_ICON_SIZE, square, ink, style)
            images.append((f"{name}-{style}.png", png_bytes(APP_ICON_SIZE, rows)))
    return images


def png_bytes(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA, no interlace
    raw = b"".join(b"\0" + row for row in rows)  # filter type 0 on every row
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def ico_bytes(images):
    """An ICO file of PNG-compressed entries, in the order given."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    data = b""
    for size, png in images:
        dimension = 0 if size >= 256 else size  # 0 stands for 256 in an ICO entry
        entries += struct.pack("<BBBBHHII", dimension, dimension, 0, 0, 1, 32, len(png),
                               offset + len(data))
        data += png
    return header + entries + data


def icns_bytes(images):
    body = b"".join(kind + struct.pack(">I", 8 + len(png)) + png for kind, png in images)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(root, "icons")
    app_icons_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "app-icons")
    os.makedirs(out_dir, exist_ok=True)
    os.makedirs(app_icons_dir, exist_ok=True)
    sizes = sorted(set(ICO_SIZES) | {128} | {size for _, size in ICNS_TYPES})
    pngs = {size: png_bytes(size, draw_mark(size)) for size in sizes}

    outputs = {
        "32x32.png": pngs[32],
        "128x128.png": pngs[128],
        "128x128@2x.png": pngs[256],
        "icon.ico": ico_bytes([(size, pngs[size]) for size in ICO_SIZES]),
        "icon.icns": icns_bytes([(kind, pngs[size]) for kind, size in ICNS_TYPES]),
    }
    for name, data in outputs.items():
        with open(os.path.join(out_dir, name), "wb") as out:
            out.write(data)
    for name, data in app_icon_images():
        with open(os.path.join(app_icons_dir, name), "wb") as out:
            out.write(data)


if __name__ == "__main__":
    main()
