#!/usr/bin/env python3
"""Draws the console images and the program icon of karvex.

Writes app/images/<console>.png (256 x 256, 8-bit palette with transparency), app/images/karvex.png (the
program icon, 256 x 256 RGBA, for the window icon outside Windows) and app/windows/app.ico (the same icon at
16, 32, 48, 64, 128 and 256 pixels, 32 bits per pixel). Standard library only; the build does not run this,
the generated files are kept in the repository. Run from anywhere: python3 tools/make_images.py
"""

import math
import os
import struct
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CANVAS = 256.0
ICON_SIZES = (16, 32, 48, 64, 128, 256)


# Shapes are signed distance functions on the 256 x 256 design canvas: negative inside, in canvas pixels.


def round_box(cx, cy, hw, hh, r):
    def sd(x, y):
        qx = abs(x - cx) - hw + r
        qy = abs(y - cy) - hh + r
        outside = math.hypot(max(qx, 0.0), max(qy, 0.0))
        return outside + min(max(qx, qy), 0.0) - r

    return sd, (cx - hw, cy - hh, cx + hw, cy + hh)


def circle(cx, cy, r):
    def sd(x, y):
        return math.hypot(x - cx, y - cy) - r

    return sd, (cx - r, cy - r, cx + r, cy + r)


def ring(cx, cy, r, width):
    def sd(x, y):
        return abs(math.hypot(x - cx, y - cy) - r) - width / 2

    outer = r + width / 2
    return sd, (cx - outer, cy - outer, cx + outer, cy + outer)


def polygon(points):
    """Convex polygon, points clockwise on screen (y down)."""
    edges = []
    n = len(points)
    for i in range(n):
        x0, y0 = points[i]
        x1, y1 = points[(i + 1) % n]
        length = math.hypot(x1 - x0, y1 - y0)
        # Outward normal of a clockwise edge with y pointing down.
        edges.append((x0, y0, (y1 - y0) / length, (x0 - x1) / length))

    def sd(x, y):
        return max((x - x0) * nx + (y - y0) * ny for x0, y0, nx, ny in edges)

    xs = [p[0] for p in points]
    ys = [p[1] for p in points]
    return sd, (min(xs), min(ys), max(xs), max(ys))


def cross(cx, cy, arm, thickness):
    """A plus sign, as two boxes."""
    return [round_box(cx, cy, arm, thickness / 2, 2), round_box(cx, cy, thickness / 2, arm, 2)]


def render(layers, size, levels=None):
    """Paints (shape, rgba) layers back to front; returns rows of straight (r, g, b, a) pixels.

    levels, when given, rounds every edge coverage to that many steps, which bounds the colours a palette
    image needs."""
    scale = CANVAS / size
    pixels = [[(0.0, 0.0, 0.0, 0.0)] * size for _ in range(size)]
    for (sd, (x0, y0, x1, y1)), colour in layers:
        r, g, b, a = (c / 255.0 for c in colour)
        # Pixels whose centre lies within a pixel of the bounding box may be touched by the edge.
        px0 = max(int(x0 / scale) - 2, 0)
        py0 = max(int(y0 / scale) - 2, 0)
        px1 = min(int(x1 / scale) + 2, size - 1)
        py1 = min(int(y1 / scale) + 2, size - 1)
        for py in range(py0, py1 + 1):
            row = pixels[py]
            y = (py + 0.5) * scale
            for px in range(px0, px1 + 1):
                coverage = min(max(0.5 - sd((px + 0.5) * scale, y) / scale, 0.0), 1.0)
                if levels is not None:
                    coverage = round(coverage * (levels - 1)) / (levels - 1)
                if coverage <= 0.0:
                    continue
                alpha = a * coverage
                dr, dg, db, da = row[px]
                # "Over" with premultiplied colours.
                row[px] = (r * alpha + dr * (1 - alpha), g * alpha + dg * (1 - alpha),
                           b * alpha + db * (1 - alpha), alpha + da * (1 - alpha))
    out = []
    for row in pixels:
        line = []
        for pr, pg, pb, pa in row:
            if pa <= 0.0:
                line.append((0, 0, 0, 0))
                continue
            line.append((round(pr / pa * 255), round(pg / pa * 255), round(pb / pa * 255), round(pa * 255)))
        out.append(line)
    return out


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png_bytes(width, height, colour_type, rows, plte=b"", trns=b""):
    raw = b"".join(b"\x00" + row for row in rows)
    out = b"\x89PNG\r\n\x1a\n"
    out += png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if plte:
        out += png_chunk(b"PLTE", plte)
    if trns:
        out += png_chunk(b"tRNS", trns)
    out += png_chunk(b"IDAT", zlib.compress(raw, 9))
    out += png_chunk(b"IEND", b"")
    return out


def palette_png(layers):
    """An 8-bit palette PNG; the palette holds the colours the drawing uses, transparency in tRNS."""
    for levels in (16, 8, 4, 2):
        pixels = render(layers, 256, levels)
        colours = sorted({p for row in pixels for p in row}, key=lambda c: (c[3] != 0, c))
        if len(colours) <= 256:
            break
    else:
        raise SystemExit("drawing needs more than 256 colours")
    index = {c: i for i, c in enumerate(colours)}
    rows = [bytes(index[p] for p in row) for row in pixels]
    plte = b"".join(bytes(c[:3]) for c in colours)
    trns = bytes(c[3] for c in colours)
    # Trailing opaque entries may be left out of tRNS.
    trns = trns.rstrip(b"\xff")
    return png_bytes(256, 256, 3, rows, plte, trns)


def rgba_png(pixels):
    rows = [b"".join(bytes(p) for p in row) for row in pixels]
    return png_bytes(len(pixels[0]), len(pixels), 6, rows)


def ico_bytes(images):
    """An icon file of 32-bit BMP images (colour rows and AND mask bottom-up)."""
    entries = []
    for pixels in images:
        size = len(pixels)
        colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for r, g, b, a in row)
        mask_stride = ((size + 31) // 32) * 4
        mask = b""
        for row in reversed(pixels):
            bits = bytearray(mask_stride)
            for x, p in enumerate(row):
                if p[3] == 0:
                    bits[x // 8] |= 0x80 >> (x % 8)
            mask += bytes(bits)
        header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
        entries.append((size, header + colour + mask))
    out = struct.pack("<HHH", 0, 1, len(entries))
    offset = 6 + 16 * len(entries)
    for size, data in entries:
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(data for _, data in entries)


# The drawings. Each console mark is a cartridge body in the family's colour, a light label and a glyph.

WHITE = (250, 250, 250, 255)
SHADOW = (0, 0, 0, 60)


def cartridge(body, label, hw=86, hh=104, cy=132, grip=True):
    """Shadow, body, top step, label; returns the layers and the label's centre."""
    layers = [
        (round_box(128 + 4, cy + 6, hw, hh, 20), SHADOW),
        (round_box(128, cy, hw, hh, 20), body),
        (round_box(128, cy - hh + 14, hw - 18, 8, 4), tuple(max(c - 40, 0) for c in body[:3]) + (255,)),
    ]
    label_cy = cy - 10
    layers.append((round_box(128, label_cy, hw - 22, hh - 46, 12), label))
    if grip:
        for i in range(3):
            y = cy + hh - 22 + i * 7 - 7
            layers.append((round_box(128, y, hw - 40, 1.5, 1.5), tuple(max(c - 50, 0) for c in body[:3]) + (255,)))
    return layers, label_cy


def mark_md():
    layers, cy = cartridge((44, 44, 50, 255), (214, 48, 49, 255))
    for i, w in enumerate((40, 30, 20)):
        layers.append((round_box(128, cy - 22 + i * 22, w, 6, 6), WHITE))
    return layers


def mark_sms():
    layers, cy = cartridge((52, 58, 66, 255), (36, 113, 219, 255))
    layers.append((ring(128, cy, 32, 12), WHITE))
    layers.append((circle(128, cy, 10), WHITE))
    return layers


def mark_msx():
    layers, cy = cartridge((86, 92, 102, 255), (240, 180, 40, 255), hw=92, hh=96, cy=136)
    for dx in (-20, 20):
        for dy in (-20, 20):
            layers.append((round_box(128 + dx, cy + dy, 15, 15, 4), (40, 40, 48, 255)))
    return layers


def mark_sfc():
    layers, cy = cartridge((170, 170, 180, 255), (108, 76, 170, 255))
    dots = ((0, -28, (230, 60, 60, 255)), (28, 0, (60, 170, 90, 255)), (0, 28, (70, 110, 220, 255)),
            (-28, 0, (245, 200, 50, 255)))
    for dx, dy, colour in dots:
        layers.append((circle(128 + dx, cy + dy, 13), colour))
    return layers


def mark_gb():
    layers, cy = cartridge((150, 150, 158, 255), (120, 150, 60, 255), hw=80, hh=100, cy=130)
    layers.append((round_box(128, cy - 14, 40, 26, 4), (190, 210, 120, 255)))
    layers += [(shape, (40, 44, 50, 255)) for shape in cross(110, cy + 36, 12, 7)]
    layers.append((circle(150, cy + 36, 7), (170, 40, 80, 255)))
    return layers


def mark_gba():
    layers, cy = cartridge((90, 70, 160, 255), (200, 200, 214, 255), hw=104, hh=80, cy=136)
    layers.append((circle(96, cy, 16), (90, 70, 160, 255)))
    layers.append((circle(160, cy, 16), (90, 70, 160, 255)))
    return layers


def mark_gg():
    layers, cy = cartridge((36, 36, 40, 255), (60, 60, 66, 255), hw=96, hh=88, cy=134)
    layers.append((round_box(128, cy, 30, 30, 6), (60, 160, 210, 255)))
    layers.append((ring(128, cy, 20, 6), WHITE))
    return layers


def mark_n64():
    layers, cy = cartridge((110, 110, 118, 255), (34, 130, 80, 255), hw=100, hh=92, cy=134)
    layers.append((polygon([(128, cy - 30), (158, cy + 24), (98, cy + 24)]), WHITE))
    return layers


def mark_nes():
    layers, cy = cartridge((128, 128, 132, 255), (46, 46, 52, 255), hw=84, hh=108, cy=130, grip=False)
    layers.append((round_box(128, cy - 16, 38, 8, 3), (200, 40, 40, 255)))
    layers.append((round_box(128, cy + 12, 38, 8, 3), (200, 200, 204, 255)))
    return layers


def program_icon():
    """A rounded tile with a cartridge and an arrow that reads it out."""
    return [
        (round_box(128, 128, 120, 120, 40), (30, 108, 140, 255)),
        (round_box(128, 96, 58, 68, 12), WHITE),
        (round_box(128, 74, 36, 22, 6), (30, 108, 140, 255)),
        (round_box(128, 166, 13, 24, 4), (255, 196, 60, 255)),
        (polygon([(98, 180), (158, 180), (128, 220)]), (255, 196, 60, 255)),
    ]


MARKS = (("md", mark_md), ("sms", mark_sms), ("msx", mark_msx), ("sfc", mark_sfc), ("gb", mark_gb),
         ("gba", mark_gba), ("gg", mark_gg), ("n64", mark_n64), ("nes", mark_nes))


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    print(os.path.relpath(path, ROOT), len(data), "bytes")


def main():
    images = os.path.join(ROOT, "app", "images")
    for name, mark in MARKS:
        write(os.path.join(images, name + ".png"), palette_png(mark()))
    icon = program_icon()
    write(os.path.join(images, "karvex.png"), rgba_png(render(icon, 256)))
    write(os.path.join(ROOT, "app", "windows", "app.ico"), ico_bytes([render(icon, s) for s in ICON_SIZES]))


if __name__ == "__main__":
    main()
