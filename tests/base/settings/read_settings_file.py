#!/usr/bin/python3
"""Independent reader of an encrypted settings file.

Parses the 98-byte little-endian head, checks the MD5 of the body, recomputes the body key by
ECDH (secp256k1) of the peer private key given on the command line and the writer's public key
from the head, and decrypts the body with TEA (16 cycles, big-endian words) in the
double-chained padded mode. Prints one JSON object with the head fields, the key and the text.
"""
import hashlib
import json
import struct
import sys

from cryptography.hazmat.primitives.asymmetric import ec

DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF


def tea_decrypt_block(block, key):
    y, z = struct.unpack(">II", block)
    k0, k1, k2, k3 = struct.unpack(">IIII", key)
    total = (DELTA * 16) & MASK
    for _ in range(16):
        z = (z - ((((y << 4) + k2) & MASK) ^ ((y + total) & MASK) ^ (((y >> 5) + k3) & MASK))) & MASK
        y = (y - ((((z << 4) + k0) & MASK) ^ ((z + total) & MASK) ^ (((z >> 5) + k1) & MASK))) & MASK
        total = (total - DELTA) & MASK
    return struct.pack(">II", y, z)


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def chain_decrypt2(cipher, key):
    """X(i) = D(C(i) ^ X(i-1)); F(i) = X(i) ^ C(i-1); X(-1) = C(-1) = 0."""
    if len(cipher) % 8 != 0 or len(cipher) < 16:
        raise ValueError("bad ciphertext length")
    prev_c = bytes(8)
    prev_x = bytes(8)
    frame = b""
    for i in range(0, len(cipher), 8):
        c = cipher[i:i + 8]
        x = tea_decrypt_block(xor(c, prev_x), key)
        frame += xor(x, prev_c)
        prev_c, prev_x = c, x
    pad = frame[0] & 7
    data = frame[1 + pad + 2:len(frame) - 7]
    if frame[len(frame) - 7:] != bytes(7):
        raise ValueError("zero check failed")
    return data


def main():
    path, private_hex = sys.argv[1], sys.argv[2]
    blob = open(path, "rb").read()
    magic, version, head_length, body_length = struct.unpack_from("<HHii", blob, 0)
    encryption, pubkey_length = struct.unpack_from("<HH", blob, 12)
    public_key = blob[16:80]
    (digest_length,) = struct.unpack_from("<H", blob, 80)
    digest = blob[82:98]
    body = blob[98:]
    result = {
        "magic": magic,
        "version": version,
        "head_length": head_length,
        "body_length": body_length,
        "file_length": len(blob),
        "encryption": encryption,
        "pubkey_length": pubkey_length,
        "digest_length": digest_length,
        "md5_ok": hashlib.md5(body).digest() == digest and len(body) == body_length,
    }
    private = ec.derive_private_key(int(private_hex, 16), ec.SECP256K1())
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256K1(), b"\x04" + public_key)
    secret = private.exchange(ec.ECDH(), peer)
    key = secret[:16]
    result["key"] = key.hex()
    result["text"] = chain_decrypt2(body, key).decode("latin-1")
    print(json.dumps(result, sort_keys=True))


if __name__ == "__main__":
    main()
