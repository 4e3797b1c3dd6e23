#!/usr/bin/env python3
"""Writes the seed inputs of the TIFF shape fuzz target into seeds/tiffshape/.

Each seed names one shape in the byte layout that fuzz_tiffshape.cpp decodes: a run byte,
one 24-byte record per directory, then payload. Run it again after changing the layout.
"""
import os

PHOTOMETRIC = dict(gray=0, white=1, rgb=2, palette=3, cmyk=4, ycbcr=5, cielab=6, icclab=7, itulab=8)
BITS = {8: 0, 1: 1, 2: 2, 4: 3, 16: 4, 32: 5, 12: 6, 64: 7}
FORMAT = dict(uint=0, int=4, float=5, void=6, none=7)
COMPRESSION = dict(none=0, lzw=1, adobe_deflate=2, packbits=3, jpeg=4, g4=5, g3=6, deflate=7)
MERGE = ["lzw", "lzw", "none", "packbits", "zip", "zip:2", "lzw:2", "jpeg", "jpeg:r:40", "g4",
         "g3:2d", "g3:fill", "lzw:3"]
EXTRA = dict(colormap=0, transfer=1, icc=2, chromaticities=3, refbw=4, strings=5, pagenumber=6,
             resolution=7, inks=8, samplerange=9, position=10, ycbcrcoef=11, fax=12, halftone=13,
             bigendian=14, transfer3=15)
EXTRA_KIND = dict(unspecified=0, assoc=1, unassoc=2, bad=3)
SUBSAMPLING = {1: 0, 2: 1, 4: 2, 3: 3}


def record(photometric="gray", bits=8, fmt="uint", extra=(), planar=False, tiled=False,
           rows=8, tile=(16, 16), width=40, length=30, compression="lzw", predictor=0,
           tags=(), subsampling=None, orientation=0, resolution=0, unit=2, subfile=None,
           fillorder=0, jpeg_raw=False, quality=75, g3=0, icc=0):
    extra_count = len(extra)
    kinds = 0
    for i, kind in enumerate(extra):
        kinds |= EXTRA_KIND[kind] << (2 * i)
    if tiled:
        tw, tl = tile
        layout = 1 | ((tw // 16 - 1) << 1) | ((tl // 16 - 1) << 3)
    else:
        layout = (rows - 1) << 1
    flags = 0
    for tag in tags:
        flags |= 1 << EXTRA[tag]
    ycbcr = 0
    if subsampling:
        h, v = subsampling
        ycbcr = 1 | SUBSAMPLING[h] << 3 | SUBSAMPLING[v] << 5
    subfile_byte = 0 if subfile is None else 1 | subfile << 1

    def size(value, factor):
        if (value - 1) % factor == 0 and (value - 1) // factor < 64 and factor > 1:
            return 0x40 | (value - 1) // factor
        assert 1 <= value <= 64
        return value - 1

    r = [PHOTOMETRIC[photometric], BITS[bits], FORMAT[fmt], extra_count, kinds, int(planar),
         layout, size(width, 7), size(length, 5), COMPRESSION[compression], predictor,
         flags & 0xff, flags >> 8, ycbcr, orientation, resolution, unit - 1, subfile_byte,
         fillorder, int(jpeg_raw) | (quality - 1) << 1, g3, icc, 0, 0]
    assert len(r) == 24 and all(0 <= b < 256 for b in r), r
    return bytes(r)


def seed(records, merge="lzw", file_per_directory=False, convert_merged=True, payload=64):
    n = len(records)
    run = n - 1
    # the directory count is the run byte modulo 3; keep it while setting the flag bits
    for candidate in range(256):
        if (candidate % 3 == run and bool(candidate & 4) == file_per_directory
                and bool(candidate & 8) != convert_merged and (candidate >> 4) == MERGE.index(merge)):
            run = candidate
            break
    else:
        raise ValueError("no run byte for these choices")
    body = bytes((i * 73 + (i * i >> 3)) & 0xff for i in range(payload))
    return bytes([run]) + b"".join(records) + body


SEEDS = {
    "gray8_lzw": seed([record()]),
    "bilevel_g4": seed([record(bits=1, compression="g4", width=64, rows=30)], merge="g4"),
    "palette4_transfer": seed([record("palette", 4, tags=("colormap", "transfer"), width=24,
                                      length=16)]),
    "palette2_transfer_strips": seed([record("palette", 2, tags=("colormap", "transfer"),
                                             compression="packbits")], merge="none"),
    "rgb_jpeg_tiles": seed([record("rgb", tiled=True, tile=(32, 16), width=50, length=36,
                                   compression="jpeg")], merge="jpeg"),
    "ycbcr_jpeg_subsampled": seed([record("ycbcr", compression="jpeg", subsampling=(2, 2),
                                          rows=16, width=48, length=32)]),
    "ycbcr_raw_subsampled": seed([record("ycbcr", compression="none", subsampling=(2, 1),
                                         rows=2, width=16, length=8)], merge="jpeg:r:40"),
    "cmyk_separate_inks": seed([record("cmyk", planar=True, compression="adobe_deflate",
                                       predictor=2, tags=("inks",))], merge="zip:2"),
    "rgba_packbits": seed([record("rgb", extra=("unassoc",), compression="packbits",
                                  tags=("resolution",), resolution=1)]),
    "rgbaa_assoc": seed([record("rgb", extra=("assoc", "unspecified"), tiled=True)]),
    "lab": seed([record("cielab", tags=("chromaticities",))]),
    "icclab_16": seed([record("icclab", 16, compression="none")]),
    "gray16_icc": seed([record(bits=16, tags=("icc", "chromaticities"), icc=40)], payload=120),
    "float32_rgb": seed([record("rgb", 32, "float", compression="adobe_deflate", predictor=3,
                                width=12, length=10)], merge="lzw:3"),
    "int8_gray": seed([record(fmt="int", tags=("samplerange",))]),
    "white2_transfer3": seed([record("white", 2, tags=("transfer", "transfer3"), fillorder=2)]),
    "three_files": seed([record(orientation=o, tags=("pagenumber", "strings"), width=20 + o)
                         for o in (1, 6, 8)], file_per_directory=True, payload=160),
    "three_dirs_mixed": seed([record(bits=1, compression="g3", g3=1),
                              record("rgb", compression="jpeg", tiled=True),
                              record("palette", 8, tags=("colormap",), subfile=2)],
                             merge="packbits", payload=160),
    "bigendian_strings": seed([record(tags=("strings", "resolution", "bigendian", "position"),
                                      resolution=4, unit=3)], payload=200),
}


def main():
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "tiffshape")
    os.makedirs(out, exist_ok=True)
    for name, data in SEEDS.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
