#!/usr/bin/python3
# Reference vectors for the gate packet transforms, from Debian's python3-cryptography (AES),
# python3-lz4 (LZ4 block) and the standard base64 module. Reads a request file, one request per
# line, and prints one answer line per request: "<id> <value>". Bytes are hex; "-" is empty.
#
#   aes <id> <key> <plain>    AES-128-CBC, zero IV, pad p = 16 - n % 16 bytes of value p
#   unaes <id> <key> <ct>     AES-128-CBC decryption, zero IV, no padding removed
#   lz4 <id> <data>           LZ4 block, no size prefix
#   unlz4 <id> <size> <data>  LZ4 block decompression into at most size bytes
#   b64 <id> <data>           RFC 4648 URL-safe alphabet with "=" padding
import base64
import sys

import lz4.block
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def hexed(data):
    return data.hex() if data else "-"


def main():
    with open(sys.argv[1]) as requests:
        for line in requests:
            fields = line.split()
            if not fields:
                continue
            kind, ident = fields[0], fields[1]
            if kind == "aes":
                key, plain = unhex(fields[2]), unhex(fields[3])
                p = 16 - len(plain) % 16
                enc = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).encryptor()
                out = enc.update(plain + bytes([p]) * p) + enc.finalize()
            elif kind == "unaes":
                key, ct = unhex(fields[2]), unhex(fields[3])
                dec = Cipher(algorithms.AES(key), modes.CBC(bytes(16))).decryptor()
                out = dec.update(ct) + dec.finalize()
            elif kind == "lz4":
                out = lz4.block.compress(unhex(fields[2]), store_size=False)
            elif kind == "unlz4":
                out = lz4.block.decompress(unhex(fields[3]), uncompressed_size=int(fields[2]))
            elif kind == "b64":
                print(ident, base64.urlsafe_b64encode(unhex(fields[2])).decode() or "-")
                continue
            else:
                raise SystemExit("unknown request " + kind)
            print(ident, hexed(out))


main()
