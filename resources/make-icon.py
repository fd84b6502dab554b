#!/usr/bin/env python3
"""Draws the program's icon (182 x 187, 24 bits, ICO) into splitmere.ico beside this script."""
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


def pixel(x, y):
    # Folder tab and body.
    if rounded(x, y, 12, 30, 82, 60, 8):
        return (0xD9, 0x92, 0x1E)
    if rounded(x, y, 8, 44, 174, 176, 10):
        edge = not rounded(x, y, 12, 48, 170, 172, 8)
        if edge:
            return (0xB8, 0x76, 0x10)
        # Three parts of the split, each in its own colour, standing in the folder.
        bars = [(26, 70, 56, 160, (0x2E, 0x6F, 0xD8)), (76, 90, 106, 160, (0x1F, 0x9E, 0x74)),
                (126, 110, 156, 160, (0xC8, 0x3C, 0x4B))]
        for x0, y0, x1, y1, colour in bars:
            if rounded(x, y, x0, y0, x1, y1, 4):
                return colour
        # The cut lines between the parts.
        if x in (65, 66, 115, 116) and 64 <= y <= 166 and (y // 6) % 2 == 0:
            return (0xFF, 0xFF, 0xFF)
        return (0xF4, 0xBC, 0x42)
    return TRANSPARENT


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
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "splitmere.ico"), "wb") as out:
        out.write(icon)


if __name__ == "__main__":
    main()
