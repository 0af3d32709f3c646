#!/usr/bin/env python3
"""Writes the seeds of the detail fuzz target: the packets of the detail tests (the golden packet,
the receiver's tiles and their malformed variants) and tiles with real LZFSE payloads.
Usage: make-seeds.py <source root> <seed directory>"""
import struct
import sys
import zlib
from pathlib import Path

root, out = Path(sys.argv[1]), Path(sys.argv[2])
vectors = root / "platform/compression/tests/vectors"


def packet(epoch, generation, x, y, w, h, payload, *, row=None, length=None):
    row = w * 4 if row is None else row
    length = w * 4 * h if length is None else length
    header = b"VDF1" + bytes([1, 1]) + struct.pack(">HQQIIHHIIII", 52, epoch, generation, x, y, w, h, row, length,
                                                  len(payload), zlib.crc32(payload))
    return header + payload


def raw_lzfse(data):
    """One uncompressed LZFSE block and the end of stream."""
    return b"bvx-" + struct.pack("<I", len(data)) + data + b"bvx$"


def message(data, flags=0):
    return bytes([flags]) + struct.pack(">I", len(data))[1:] + data


n = 0


def seed(mode, data):
    global n
    n += 1
    (out / f"seed-{n}").write_bytes(bytes([mode]) + data)


# The golden packet of the packet tests.
golden = packet(0x0102030405060708, 0x1112131415161718, 0x21222324, 0x31323334, 2, 1, bytes([0xAA, 0xBB, 0xCC]))
seed(0, golden)
# The receiver tests' tile: 300 bytes, a payload that is not LZFSE.
tile = packet(1, 1, 0, 0, 128, 128, bytes([7]) * 248)
seed(0, tile)
# Real payloads: the 128 × 128 BGRA vector compressed, and raw blocks for edge tiles.
compressed = packet(1, 1, 0, 0, 128, 128, (vectors / "bgra_128x128.lzfse").read_bytes())
edge = packet(1, 1, 256, 128, 44, 2, raw_lzfse(bytes(range(256)) * 1 + bytes(44 * 2 * 4 - 256)))
bottom = packet(1, 1, 0, 128, 128, 2, raw_lzfse(bytes([0x40]) * (128 * 2 * 4)))
seed(0, compressed)
seed(0, edge)

# The malformed variants of the receiver tests, each after a valid tile.
def changed(data, change):
    data = bytearray(data)
    change(data)
    return bytes(data)


variants = [
    changed(tile, lambda b: b.__setitem__(60, b[60] ^ 1)),  # checksum
    changed(tile, lambda b: b.__setitem__(4, 2)),  # version 2
    tile[:51],
    tile + b"\0",
    changed(tile, lambda b: b.__setitem__(39, b[39] ^ 4)),  # row bytes
    changed(tile, lambda b: b.__setitem__(slice(32, 34), b"\0\0")),  # zero width
    changed(tile, lambda b: b.__setitem__(5, 0)),  # codec
    b"",
]
for variant in variants:
    seed(0, variant)
    seed(1, message(tile) + message(variant))
# Streams: scope checks (another epoch, generation, a region outside the manifest), duplicates,
# a text message, another channel, and the generation's byte total.
seed(1, message(packet(2, 1, 0, 0, 128, 128, bytes([7]) * 248)) + message(packet(1, 2, 0, 0, 128, 128, bytes(248)))
     + message(packet(1, 1, 256, 0, 44, 128, bytes([7]) * 248)) + message(tile) + message(tile))
seed(1, message(tile, 1) + message(tile, 2) + message(compressed) + message(edge) + message(bottom))
seed(1, message(packet(1, 1, 128, 0, 128, 128, bytes([9]) * 24000)) + message(packet(1, 1, 0, 0, 128, 128, bytes([9]) * 26000)))

# Scripts of scope operations: the receiver tests' viewport and manifest, then their tiles.
def op(kind, *fields):
    return bytes([1, kind]) + b"".join(fields)


viewport = op(0, bytes([1]), bytes([0xF5]) + struct.pack(">Q", 1920), bytes([0xF5]) + struct.pack(">Q", 1080))
regions = [(0, 0, 128, 128), (128, 0, 128, 128)]
plan = op(1, bytes([1, 1]), bytes([2, 44]), bytes([1, 2]), bytes([len(regions)]),
          b"".join(bytes([v // 128, v % 128]) for region in regions for v in region), bytes([0]), bytes([4, 88]))
seed(2, viewport + plan + op(6, bytes([0])) + struct.pack(">I", len(tile))[1:] + tile
     + op(6, bytes([0])) + struct.pack(">I", len(tile))[1:] + tile + op(4, bytes([1, 1])) + op(3, bytes([1])) + op(5))
