#!/usr/bin/env python3
"""Draws the program's pictures: the icon groups (sorvane.ico for the server running, stopped.ico greyed for
the server stopped: 16, 20, 24, 32, 48 and 256 pixels, anti-aliased) and the logo bitmap of
the version page (logo.bmp: 88 x 31 pixels, 24 bits per pixel), the product name in white on a green,
button-like ground. Standard library only; run it again after a change and check in both files."""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# A small pixel font: 4 columns, 7 rows; '#' is ink. Lowercase letters use the lower 5 rows.
GLYPHS = {
    "S": [".##.", "#..#", "#...", ".##.", "...#", "#..#", ".##."],
    "o": ["....", "....", ".##.", "#..#", "#..#", "#..#", ".##."],
    "r": ["....", "....", "#.##", "##..", "#...", "#...", "#..."],
    "v": ["....", "....", "#..#", "#..#", "#..#", ".##.", ".##."],
    "a": ["....", "....", ".##.", "...#", ".###", "#..#", ".###"],
    "n": ["....", "....", "###.", "#..#", "#..#", "#..#", "#..#"],
    "e": ["....", "....", ".##.", "#..#", "####", "#...", ".##."],
}

GREEN_TOP = (0x5C, 0xC8, 0x5A)
GREEN_BOTTOM = (0x1E, 0x7A, 0x2E)
GREEN_EDGE = (0x10, 0x4E, 0x1A)
WHITE = (0xFF, 0xFF, 0xFF)
SHADOW = (0x0C, 0x3C, 0x14)


def blend(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def button(width, height, radius):
    """A rounded green button: gradient from top to bottom, a lighter band on the upper half, a dark edge.
    Returns rows of (r, g, b, alpha)."""
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            # Distance outside the rounded corners decides transparency.
            cx = min(max(x, radius), width - 1 - radius)
            cy = min(max(y, radius), height - 1 - radius)
            d = ((x - cx) ** 2 + (y - cy) ** 2) ** 0.5
            if d > radius + 0.5:
                row.append((0, 0, 0, 0))
                continue
            colour = blend(GREEN_TOP, GREEN_BOTTOM, y / max(1, height - 1))
            if y < height * 0.45:
                colour = blend(colour, WHITE, 0.18)
            if d > radius - 0.7 or x == 0 or y == 0 or x == width - 1 or y == height - 1:
                colour = GREEN_EDGE
            row.append(colour + (255,))
        rows.append(row)
    return rows


def draw_text(rows, text, left, top, scale, colour, shadow=None):
    x = left
    for ch in text:
        glyph = GLYPHS[ch]
        for gy, line in enumerate(glyph):
            for gx, cell in enumerate(line):
                if cell != "#":
                    continue
                for sy in range(scale):
                    for sx in range(scale):
                        px, py = x + gx * scale + sx, top + gy * scale + sy
                        if shadow is not None and 0 <= py + 1 < len(rows) and 0 <= px + 1 < len(rows[0]):
                            if rows[py + 1][px + 1][:3] != colour:
                                rows[py + 1][px + 1] = shadow + (255,)
                        rows[py][px] = colour + (255,)
        x += (len(glyph[0]) + 1) * scale


def text_width(text, scale):
    return sum((len(GLYPHS[ch][0]) + 1) * scale for ch in text) - scale


def bmp_24(rows):
    """A bottom-up 24-bit BMP file; the transparent corners get the ground of a dialog."""
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) & ~3
    pixels = b""
    face = (0xF0, 0xF0, 0xF0)
    for row in reversed(rows):
        line = b""
        for r, g, b, a in row:
            if a == 0:
                r, g, b = face
            line += bytes((b, g, r))
        pixels += line + b"\0" * (stride - len(line))
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


def png_file(rows):
    """A PNG file of RGBA rows (the form that an icon's 256-pixel image takes)."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + bytes(v for pixel in row for v in pixel) for row in rows)
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def icon_image(rows):
    """One icon image: up to 48 pixels a BITMAPINFOHEADER (double height), BGRA pixels bottom-up and the
    AND mask; 256 pixels a PNG."""
    size = len(rows)
    if size > 48:
        return png_file(rows)
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rows) for r, g, b, a in row)
    mask_stride = ((size + 31) // 32) * 4
    mask = b""
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(line)
    info = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    return info + xor + mask


def icon_file(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    data = b""
    for size, image in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(image), offset + len(data))
        data += image
    return header + entries + data


# The icon is drawn from shapes measured in a unit square and rendered with coverage: each pixel takes the
# part of the shape that its square holds, estimated from the signed distance of its centre to the edge.
ICON_SIZES = (16, 20, 24, 32, 48, 256)
GREY_TOP = (0xC4, 0xC4, 0xC4)
GREY_BOTTOM = (0x86, 0x86, 0x86)
GREY_EDGE = (0x5E, 0x5E, 0x5E)
GREY_SHADOW = (0x50, 0x50, 0x50)


def coverage(distance):
    """Signed distance in pixels (negative inside) to the covered part of a pixel."""
    return min(1.0, max(0.0, 0.5 - distance))


def rounded_square_distance(x, y, half, radius):
    """Signed distance from (x, y), relative to the centre, to a square of half-width `half` whose corners
    are rounded with `radius`."""
    qx, qy = abs(x) - half + radius, abs(y) - half + radius
    outside = (max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2) ** 0.5
    return outside + min(max(qx, qy), 0.0) - radius


# The letter S: two circular arcs (angles in degrees, counter-clockwise on the screen), the upper from its
# right end over the top to the middle, the lower from the middle round the right to its left end. The
# letter is narrowed horizontally by S_NARROW, which also makes its upright strokes the stronger ones.
S_RADIUS = 0.15
S_ARCS = ((0.5 - S_RADIUS, 30.0, 270.0), (0.5 + S_RADIUS, 90.0, -150.0))
S_NARROW = 0.78
S_HALF_STROKE = 0.065


def arc_distance(px, py, cy, start, end):
    """Distance from (px, py) to the arc of radius S_RADIUS round (0.5, cy) from angle start to end."""
    dx, dy = px - 0.5, cy - py
    angle = math.degrees(math.atan2(dy, dx))
    low, high = min(start, end), max(start, end)
    while angle < low:
        angle += 360.0
    if angle <= high:
        return abs(math.hypot(dx, dy) - S_RADIUS)
    ends = []
    for a in (start, end):
        ex, ey = 0.5 + S_RADIUS * math.cos(math.radians(a)), cy - S_RADIUS * math.sin(math.radians(a))
        ends.append(math.hypot(px - ex, py - ey))
    return min(ends)


def letter_distance(x, y):
    """Signed distance, in the unit square, to the stroke of the letter."""
    sx = 0.5 + (x - 0.5) / S_NARROW
    return min(arc_distance(sx, y, cy, a, b) for cy, a, b in S_ARCS) * S_NARROW - S_HALF_STROKE


def icon_rows(size, colours):
    """One icon image: a rounded square with a vertical gradient and a darker edge, and a white S with a
    shadow below and right of it."""
    top, bottom, edge, shadow = colours
    half = 0.5 - max(0.5 / size, 1.0 / 64)
    radius = 0.2
    edge_width = max(1.0, size / 32.0)
    offset = max(1.0, size / 40.0) / size
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            x, y = (px + 0.5) / size, (py + 0.5) / size
            ground = rounded_square_distance(x - 0.5, y - 0.5, half, radius) * size
            alpha = coverage(ground)
            if alpha == 0.0:
                row.append((0, 0, 0, 0))
                continue
            colour = blend(top, bottom, y)
            colour = blend(colour, edge, coverage(-(ground + edge_width)))
            if size >= 24:
                colour = blend(colour, shadow, 0.6 * coverage(letter_distance(x - offset, y - offset) * size))
            colour = blend(colour, WHITE, coverage(letter_distance(x, y) * size))
            row.append(colour + (int(round(alpha * 255)),))
        rows.append(row)
    return rows


def write_icon(name, colours):
    images = [(size, icon_image(icon_rows(size, colours))) for size in ICON_SIZES]
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(icon_file(images))


def main():
    logo = button(88, 31, 6)
    scale = 2
    draw_text(logo, "Sorvane", (88 - text_width("Sorvane", scale)) // 2, (31 - 7 * scale) // 2, scale, WHITE,
              SHADOW)
    with open(os.path.join(HERE, "logo.bmp"), "wb") as f:
        f.write(bmp_24(logo))
    # The program's icon (the server running) and its greyed form (the server stopped).
    write_icon("sorvane.ico", (GREEN_TOP, GREEN_BOTTOM, GREEN_EDGE, SHADOW))
    write_icon("stopped.ico", (GREY_TOP, GREY_BOTTOM, GREY_EDGE, GREY_SHADOW))


if __name__ == "__main__":
    main()
