#!/usr/bin/python3
"""Reference values of the direct Brel transport, computed independently of the C++ code.

Reads one request per line on standard input and prints one answer line per request:
  key <game id> <account hex> <time stamp>        -> the 16 ASCII key characters
  upload <game id> <service hex> <account hex> <time stamp> <key mode> <enc> <payload length>
                                                   -> hex of the packed client message
  decrypt <key> <iv hex> <ciphertext hex>          -> hex of the plaintext, or "bad"
"""
import hashlib
import struct
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def unhex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def key_of(game_id, account, stamp):
    # "%llu%s%lu" where %lu is 32 bits wide: only the time stamp's low 32 bits are printed.
    text = b"%d" % game_id + account + b"%d" % (stamp & 0xFFFFFFFF)
    text = text[:255]
    return hashlib.md5(text).hexdigest().upper()[16:]


def text_field(value):
    value = value[:1023] + b"\0"
    return struct.pack(">I", len(value)) + value


def upload(game_id, service, account, stamp, key_mode, enc, load_len):
    body = text_field(service) + text_field(account) + struct.pack(">Q", stamp)
    prt_len = 28 + len(body)
    head = struct.pack(">BBBBBBHIQQ", 91, 1, 18, key_mode, enc, 0, prt_len, load_len, game_id, 0)
    return head + body


def decrypt(key, iv, data):
    if len(data) == 0 or len(data) % 16:
        return None
    d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    plain = d.update(data) + d.finalize()
    count = plain[-1]
    if plain[-6:-1] != b"trefa" or count >= len(plain):
        return None
    r = (len(plain) - count) % 16
    if count != (16 - r if r < 11 else 32 - r):
        return None
    return plain[:-count]


for line in sys.stdin:
    parts = line.split()
    if not parts:
        continue
    if parts[0] == "key":
        print(key_of(int(parts[1]), unhex(parts[2]), int(parts[3])))
    elif parts[0] == "upload":
        print(upload(int(parts[1]), unhex(parts[2]), unhex(parts[3]), int(parts[4]),
                     int(parts[5]), int(parts[6]), int(parts[7])).hex())
    elif parts[0] == "decrypt":
        plain = decrypt(parts[1].encode("ascii"), unhex(parts[2]), unhex(parts[3]))
        print("bad" if plain is None else (plain.hex() or "-"))
    else:
        print("unknown")
