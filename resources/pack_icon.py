"""Packs raw RGBA pixels into a .ico holding one 32-bit image, fully opaque, stored as
PNG (Windows reads PNG icon entries since Vista; the same pixels as a bitmap take 80 KB).
Usage: pack_icon.py RAW WIDTH HEIGHT OUT.ico"""
import struct
import sys
import zlib

raw, width, height, out = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
rgba = bytearray(open(raw, "rb").read())
assert len(rgba) == width * height * 4
rgba[3::4] = b"\xff" * (width * height)  # every pixel opaque


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


stride = width * 4
rows = b"".join(b"\0" + bytes(rgba[y * stride:(y + 1) * stride]) for y in range(height))  # filter 0 per row
png = (b"\x89PNG\r\n\x1a\n"
       + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))  # 8-bit RGBA
       + chunk(b"IDAT", zlib.compress(rows, 9))
       + chunk(b"IEND", b""))
directory = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
open(out, "wb").write(directory + entry + png)
