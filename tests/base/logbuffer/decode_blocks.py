#!/usr/bin/python3
"""Reads a file of log blocks on its own, independently of the library's code.

Block layout (little-endian):
  0   1   start marker 0x06..0x09 (0x06/0x07 encrypted; 0x07/0x09 asynchronous = deflated)
  1   2   sequence
  3   1   begin hour
  4   1   end hour
  5   4   payload length n
  9   64  writer's public key on secp256k1, x then y
  73  n   payload: raw deflate when asynchronous, then TEA (16 cycles, little-endian words) on
          whole 8-byte blocks from the first payload byte when encrypted; n % 8 bytes in clear
  73+n 1  end marker 0x00

Usage: decode_blocks.py [--key PRIVATE_HEX] FILE
Prints one line per block:
  block <offset> <marker> <seq> <begin> <end> <length> <hex of the decoded payload>
Exits 2 (message on stderr) when the file is not a clean sequence of blocks or a payload does
not decode.
"""
import argparse
import struct
import sys
import zlib

from cryptography.hazmat.primitives.asymmetric import ec

HEADER = 73
DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def tea_decrypt_block(block, key_words):
    y, z = struct.unpack("<2I", block)
    k0, k1, k2, k3 = key_words
    total = (DELTA * 16) & MASK
    for _ in range(16):
        z = (z - ((((y << 4) + k2) ^ (y + total) ^ ((y >> 5) + k3)) & MASK)) & MASK
        y = (y - ((((z << 4) + k0) ^ (z + total) ^ ((z >> 5) + k1)) & MASK)) & MASK
        total = (total - DELTA) & MASK
    return struct.pack("<2I", y, z)


def tea_key(private_hex, writer_public):
    private = ec.derive_private_key(int(private_hex, 16), ec.SECP256K1())
    x = int.from_bytes(writer_public[:32], "big")
    y = int.from_bytes(writer_public[32:], "big")
    public = ec.EllipticCurvePublicNumbers(x, y, ec.SECP256K1()).public_key()
    secret = private.exchange(ec.ECDH(), public)
    return struct.unpack("<4I", secret[:16])


def fail(message):
    sys.stderr.write(message + "\n")
    sys.exit(2)


def decode(data, private_hex):
    offset = 0
    out = []
    while offset < len(data):
        if len(data) - offset < HEADER + 1:
            fail("truncated header at %d" % offset)
        marker, seq, begin, end, length = struct.unpack_from("<BHBBI", data, offset)
        writer_public = data[offset + 9:offset + HEADER]
        if marker not in (6, 7, 8, 9):
            fail("bad start marker %d at %d" % (marker, offset))
        payload_start = offset + HEADER
        payload_end = payload_start + length
        if payload_end + 1 > len(data):
            fail("payload runs past the file at %d" % offset)
        if data[payload_end] != 0:
            fail("bad end marker at %d" % payload_end)
        payload = data[payload_start:payload_end]
        if marker in (6, 7):
            if private_hex is None:
                fail("encrypted block at %d without a key" % offset)
            words = tea_key(private_hex, writer_public)
            whole = length - length % 8
            clear = b"".join(tea_decrypt_block(payload[i:i + 8], words)
                             for i in range(0, whole, 8))
            payload = clear + payload[whole:]
        elif writer_public != bytes(64):
            fail("clear block at %d carries a public key" % offset)
        if marker in (7, 9):
            inflater = zlib.decompressobj(-15)
            try:
                text = inflater.decompress(payload)
            except zlib.error as error:
                fail("inflate failed at %d: %s" % (offset, error))
            if inflater.unconsumed_tail or inflater.unused_data:
                fail("trailing deflate input at %d" % offset)
            payload = text
        out.append("block %d %d %d %d %d %d %s" %
                   (offset, marker, seq, begin, end, length, payload.hex()))
        offset = payload_end + 1
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--key", default=None)
    parser.add_argument("file")
    args = parser.parse_args()
    with open(args.file, "rb") as handle:
        data = handle.read()
    for line in decode(data, args.key):
        print(line)


if __name__ == "__main__":
    main()
