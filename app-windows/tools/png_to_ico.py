#!/usr/bin/env python3
"""Turns Velmora's 64 px PNG into the program's icon resource: one 64 x 64
image, 32 bits per pixel (BGRA with its alpha), as an icon file holds it.

The image is stored as a device-independent bitmap rather than as embedded
PNG: every version of Windows' icon loader, and Wine's, reads that form.
Only the standard library: the build needs nothing beyond Python.

    png_to_ico.py INPUT.png OUTPUT.ico
"""

import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
CHANNELS = {6: 4, 2: 3}  # colour type: RGBA, RGB


def read_chunks(data):
    if not data.startswith(PNG_SIGNATURE):
        raise ValueError("not a PNG file")
    offset = len(PNG_SIGNATURE)
    while offset + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        yield kind, data[offset + 8:offset + 8 + length]
        offset += 12 + length


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def unfilter(raw, width, height, bpp):
    """The scanlines without their filter bytes (PNG's five filter types)."""
    stride = width * bpp
    rows = []
    previous = bytearray(stride)
    offset = 0
    for _ in range(height):
        kind = raw[offset]
        line = bytearray(raw[offset + 1:offset + 1 + stride])
        offset += 1 + stride
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            up_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                line[i] = (line[i] + paeth(left, up, up_left)) & 0xFF
            elif kind != 0:
                raise ValueError("unknown PNG filter type %d" % kind)
        rows.append(bytes(line))
        previous = line
    return rows


def decode_png(data):
    header = None
    compressed = b""
    for kind, body in read_chunks(data):
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            compressed += body
    if header is None:
        raise ValueError("PNG without a header chunk")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in CHANNELS or interlace != 0:
        raise ValueError("only 8-bit RGB or RGBA PNGs without interlacing are read")
    bpp = CHANNELS[colour]
    rows = unfilter(zlib.decompress(compressed), width, height, bpp)
    pixels = []
    for line in rows:
        pixels.append([tuple(line[x * bpp:x * bpp + 3]) + ((line[x * bpp + 3],) if bpp == 4 else (255,))
                       for x in range(width)])
    return width, height, pixels


def icon_file(width, height, pixels):
    # The bitmap is bottom-up and twice as high as the image: the colour
    # rows, then the 1-bit mask older renderers use where alpha is unknown.
    colour = b"".join(bytes((b, g, r, a)) for row in reversed(pixels) for (r, g, b, a) in row)
    mask_stride = ((width + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(pixels):
        line = bytearray(mask_stride)
        for x, (_, _, _, a) in enumerate(row):
            if a == 0:
                line[x // 8] |= 0x80 >> (x % 8)
        mask += line
    bitmap = struct.pack("<IiiHHIIiiII", 40, width, height * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    image = bitmap + colour + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: png_to_ico.py INPUT.png OUTPUT.ico\n")
        return 2
    try:
        with open(argv[1], "rb") as source:
            width, height, pixels = decode_png(source.read())
    except (OSError, ValueError, zlib.error) as error:
        sys.stderr.write("png_to_ico.py: %s: %s\n" % (argv[1], error))
        return 1
    if width > 256 or height > 256:
        sys.stderr.write("png_to_ico.py: %s: an icon image is at most 256 px\n" % argv[1])
        return 1
    with open(argv[2], "wb") as target:
        target.write(icon_file(width, height, pixels))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
