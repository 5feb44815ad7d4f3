#!/usr/bin/env python3
"""Copies the window tests' screenshots into docs/ as PNG files, for the README.

Run after the window tests (scripts/test.sh, or ctest --preset windows -R test_window under xvfb-run):
    scripts/update-screenshots.py [BUILD_DIR]
The tests save 24-bit BMP files into BUILD_DIR/window-tests (build/windows by default); only the four the
README shows are copied. Needs nothing beyond Python's standard library."""
import pathlib
import struct
import sys
import zlib

SHOWN = ["window-scan", "window-recover", "window-shred", "window-scan-150"]
BMP_HEADER_BYTES = 14
BMP_MAGIC = b"BM"
BITS_PER_PIXEL = 24


def read_bmp(path):
    data = path.read_bytes()
    if data[:2] != BMP_MAGIC:
        raise SystemExit(f"{path} is not a BMP file")
    (pixels_at,) = struct.unpack_from("<I", data, 10)
    width, height, _planes, bits = struct.unpack_from("<iiHH", data, BMP_HEADER_BYTES + 4)
    if bits != BITS_PER_PIXEL:
        raise SystemExit(f"{path}: expected a 24-bit BMP, found {bits} bits per pixel")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        source_row = abs(height) - 1 - y if height > 0 else y  # positive height: bottom row first
        start = pixels_at + source_row * stride
        bgr = data[start:start + width * 3]
        rgb = bytearray(len(bgr))
        rgb[0::3], rgb[1::3], rgb[2::3] = bgr[2::3], bgr[1::3], bgr[0::3]
        rows.append(bytes(rgb))
    return width, abs(height), rows


def png_chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def write_png(path, width, height, rows):
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)  # 8-bit RGB
    raw = b"".join(b"\x00" + row for row in rows)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", header) +
                     png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    build = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else root / "build" / "windows"
    for name in SHOWN:
        source = build / "window-tests" / f"{name}.bmp"
        if not source.exists():
            raise SystemExit(f"{source} is missing: run the window tests first")
        write_png(root / "docs" / f"{name}.png", *read_bmp(source))
        print(f"docs/{name}.png")


if __name__ == "__main__":
    main()
