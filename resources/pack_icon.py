"""Packs raw RGBA pixels into a .ico holding one 32-bit BMP image, fully opaque."""
import struct
import sys

raw, width, height, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rgba = open(raw, "rb").read()
assert len(rgba) == width * height * 4

rows = []
for y in reversed(range(height)):  # bottom-up
    row = bytearray()
    for x in range(width):
        r, g, b, _ = rgba[(y * width + x) * 4:(y * width + x) * 4 + 4]
        row += bytes((b, g, r, 255))
    rows.append(bytes(row))
xor = b"".join(rows)
mask_stride = ((width + 31) // 32) * 4
and_mask = bytes(mask_stride * height)  # all zero: every pixel shown
header = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
image = header + xor + and_mask
directory = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), 6 + 16)
open(out, "wb").write(directory + entry + image)
