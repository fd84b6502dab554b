#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Draws the program's icon into splitmere.ico (182 x 187, 24 bits, the one the program carries)
and splitmere.svg (the same shapes, square, for the desktop's icon theme) beside this script."""
import os
import struct

W, H = 182, 187
TRANSPARENT = None


def rounded(x, y, x0, y0, x1, y1, r):
    if not (x0 <= x < x1 and y0 <= y < y1):
        return False
    cx = min(max(x, x0 + r), x1 - 1 - r)
    cy = min(max(y, y0 + r), y1 - 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


# The shapes, shared by both drawings: (x0, y0, x1, y1, corner radius, colour).
TAB = (12, 30, 82, 60, 8, (0xD9, 0x92, 0x1E))
BODY_EDGE = (8, 44, 174, 176, 10, (0xB8, 0x76, 0x10))
BODY = (12, 48, 170, 172, 8, (0xF4, 0xBC, 0x42))
# Three parts of the split, each in its own colour, standing in the folder.
BARS = [(26, 70, 56, 160, 4, (0x2E, 0x6F, 0xD8)), (76, 90, 106, 160, 4, (0x1F, 0x9E, 0x74)),
        (126, 110, 156, 160, 4, (0xC8, 0x3C, 0x4B))]
# The cut lines between the parts: two pixels wide, dashed six on, six off.
CUT_COLUMNS = (65, 115)
CUT_TOP, CUT_BOTTOM = 64, 166
CUT = (0xFF, 0xFF, 0xFF)


def pixel(x, y):
    if rounded(x, y, *TAB[:5]):
        return TAB[5]
    if rounded(x, y, *BODY_EDGE[:5]):
        if not rounded(x, y, *BODY[:5]):
            return BODY_EDGE[5]
        for bar in BARS:
            if rounded(x, y, *bar[:5]):
                return bar[5]
        if any(c <= x <= c + 1 for c in CUT_COLUMNS) and CUT_TOP <= y <= CUT_BOTTOM \
                and (y // 6) % 2 == 0:
            return CUT
        return BODY[5]
    return TRANSPARENT


def svg():
    def rect(shape):
        x0, y0, x1, y1, r, (red, green, blue) = shape
        return (f'  <rect x="{x0}" y="{y0}" width="{x1 - x0}" height="{y1 - y0}" rx="{r}" '
                f'fill="#{red:02x}{green:02x}{blue:02x}"/>\n')

    # Square, centred on the drawing, so the theme's square sizes take it without distortion.
    out = ('<svg xmlns="http://www.w3.org/2000/svg" width="182" height="182" '
           'viewBox="0 12 182 182">\n')
    for shape in [BODY_EDGE, BODY] + BARS:
        out += rect(shape)
    for column in CUT_COLUMNS:
        y = CUT_TOP
        while y <= CUT_BOTTOM:
            if (y // 6) % 2 == 0:
                end = min((y // 6 + 1) * 6, CUT_BOTTOM + 1)
                out += rect((column, y, column + 2, end, 0, CUT))
                y = end
            else:
                y = (y // 6 + 1) * 6
    # The tab lies over the body, as in the ICO.
    out += rect(TAB)
    return out + "</svg>\n"


def main():
    row_bytes = (W * 3 + 3) & ~3
    mask_row_bytes = ((W + 31) // 32) * 4
    colour = bytearray()
    mask = bytearray()
    for y in range(H - 1, -1, -1):
        row = bytearray()
        bits = bytearray(mask_row_bytes)
        for x in range(W):
            p = pixel(x, y)
            if p is TRANSPARENT:
                row += b"\0\0\0"
                bits[x // 8] |= 0x80 >> (x % 8)
            else:
                r, g, b = p
                row += bytes((b, g, r))
        row += b"\0" * (row_bytes - len(row))
        colour += row
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, W, 2 * H, 1, 24, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = header + colour + mask
    icon = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", W, H, 0, 0, 1, 24, len(image), 6 + 16) + image
    here = os.path.dirname(os.path.abspath(__file__))
    with open(os.path.join(here, "splitmere.ico"), "wb") as out:
        out.write(icon)
    with open(os.path.join(here, "splitmere.svg"), "w") as out:
        out.write(svg())


if __name__ == "__main__":
    main()
