#!/usr/bin/python3
# Reference vectors for the Marl packet ciphers, built on python3-cryptography's raw AES (ECB
# single blocks for the framed chaining, CBC for the others) and python's pow for
# Diffie-Hellman. Written from the framing rules alone. Reads a request file, one request per
# line, and prints one answer line per request: "<id> <value>...". An empty byte string is "-".
#
#   m3  <id> <key> <fill> <plain>   method 3 ciphertext (fill = the trailer's fill bytes pool)
#   m4  <id> <key> <fill> <plain>   method 4 ciphertext (fill = header, pad and salt draws)
#   pk  <id> <key> <plain>          zero-IV CBC with PKCS #7
#   cbc <id> <key> <iv> <plain>     plain CBC, no padding (whole blocks)
#   dh  <id> <p> <x> <y> <peer_b>   -> <id> <y_ok> <B> <secret> <md5(secret)>
import hashlib
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

METHOD3_IV = b"VornaMarl-M3-IV!"
MARKER = b"trefa"


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def hexed(data):
    return data.hex() if data else "-"


def ecb_block(key, block):
    enc = Cipher(algorithms.AES(key), modes.ECB()).encryptor()
    return enc.update(block) + enc.finalize()


def cbc(key, iv, data):
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return enc.update(data) + enc.finalize()


def xor(a, b):
    return bytes(x ^ y for x, y in zip(a, b))


def method3(key, fill, plain):
    r = len(plain) % 16
    t = 16 - r if r < 11 else 32 - r
    stream = plain + fill[: t - 6] + MARKER + bytes([t])
    assert len(stream) % 16 == 0
    return cbc(key, METHOD3_IV, stream)


def method4(key, fill, plain):
    n = len(plain)
    p = (16 - (n + 10) % 16) % 16
    header = bytes([(fill[0] & 0xF0) | p])
    frame = header + fill[1 : 1 + p] + fill[1 + p : 3 + p] + plain + bytes(7)
    assert len(frame) == n + 10 + p and len(frame) % 16 == 0
    prev_c = bytes(16)
    prev_x = bytes(16)
    out = b""
    for i in range(0, len(frame), 16):
        x = xor(frame[i : i + 16], prev_c)
        c = xor(ecb_block(key, x), prev_x)
        out += c
        prev_c, prev_x = c, x
    return out


def pkcs7(key, plain):
    pad = 16 - len(plain) % 16
    return cbc(key, bytes(16), plain + bytes([pad]) * pad)


def main():
    answers = []
    with open(sys.argv[1]) as requests:
        for line in requests:
            f = line.split()
            if not f:
                continue
            kind, ident = f[0], f[1]
            if kind == "m3":
                answers.append(f"{ident} {hexed(method3(unhex(f[2]), unhex(f[3]), unhex(f[4])))}")
            elif kind == "m4":
                answers.append(f"{ident} {hexed(method4(unhex(f[2]), unhex(f[3]), unhex(f[4])))}")
            elif kind == "pk":
                answers.append(f"{ident} {hexed(pkcs7(unhex(f[2]), unhex(f[3])))}")
            elif kind == "cbc":
                answers.append(f"{ident} {hexed(cbc(unhex(f[2]), unhex(f[3]), unhex(f[4])))}")
            elif kind == "dh":
                p, x, y, b = (int(v, 16) for v in f[2:6])
                y_ok = 1 if pow(2, x, p) == y else 0
                big_b = pow(2, b, p)
                secret = pow(y, b, p)
                secret_bytes = secret.to_bytes((secret.bit_length() + 7) // 8, "big")
                answers.append(
                    f"{ident} {y_ok} {big_b:x} {secret_bytes.hex()} "
                    f"{hashlib.md5(secret_bytes).hexdigest()}"
                )
            else:
                raise SystemExit(f"unknown request {kind}")
    print("\n".join(answers))


if __name__ == "__main__":
    main()
