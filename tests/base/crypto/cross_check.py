#!/usr/bin/python3
"""Reference values for the crypto cross-checks, computed independently of the library.

Reads one request file (path as the only argument) of lines "<kind> <fields...>", all byte
strings in hexadecimal ("-" for an empty one), and prints one line "<name> <value>" per result
(an empty value leaves nothing after the space):

  digestdata <data>                 md5.<n>, sha1.<n> of every prefix of data (hashlib)
  bytes                             b64.prefix.<n> (prefixes of 00..ff), b64.one.<b>, b64.two.<b>,
                                    url.one.<b> (quote, safe set empty), url.all (quote_plus)
  urldec <id> <text>                url.dec.<id>: unquote_to_bytes after "+" -> " "
  ecdh <id> <private>               ecdh.pub.<id>: x then y of d*G (python3-cryptography)
  ecdhpair <i> <j>                  ecdh.secret.<i>.<j>: secret of private i and public j
  ecdhsearch                        ecdh.zeropub.priv/.pub, ecdh.zerosecret.a/.b/.secret: keys
                                    whose public key or secret starts with a zero byte
  teablock <id> <key> <block>       teablock.<id>.enc16/.dec16/.enc13/.dec13
  teachain <id> <mode> <key> <data> <draws> <ours>
                                    teachain.<id>.cipher: our frame rule with the same draws,
                                    teachain.<id>.decrypted: our ciphertext decrypted (or FAIL),
                                    teachain.<id>.py: encryption with draws of its own,
                                    teachain.<id>.py32 / .pyle: the same frame under a 32-cycle
                                    TEA and under a TEA with little-endian words

The TEA here is written from the algorithm's definition: 64-bit block as two 32-bit words Y, Z,
128-bit key as four words, DELTA 0x9E3779B9, 16 (or 13) cycles, words big-endian.
"""
import base64
import hashlib
import random
import struct
import sys
import urllib.parse

from cryptography.hazmat.primitives.asymmetric import ec

DELTA = 0x9E3779B9
MASK = 0xFFFFFFFF
ORDER = 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFEBAAEDCE6AF48A03BBFD25E8CD0364141


def unhex(field):
    """A hexadecimal field; "-" stands for the empty string."""
    return b"" if field == "-" else bytes.fromhex(field)


def words(data, fmt):
    return struct.unpack(fmt, data)


def tea_encrypt(block, key, cycles=16, order=">"):
    y, z = words(block, order + "II")
    k0, k1, k2, k3 = words(key, order + "IIII")
    total = 0
    for _ in range(cycles):
        total = (total + DELTA) & MASK
        y = (y + ((((z << 4) & MASK) + k0) ^ (z + total) ^ ((z >> 5) + k1))) & MASK
        z = (z + ((((y << 4) & MASK) + k2) ^ (y + total) ^ ((y >> 5) + k3))) & MASK
    return struct.pack(order + "II", y, z)


def tea_decrypt(block, key, cycles=16, order=">"):
    y, z = words(block, order + "II")
    k0, k1, k2, k3 = words(key, order + "IIII")
    total = (DELTA * cycles) & MASK
    for _ in range(cycles):
        z = (z - (((((y << 4) & MASK) + k2) ^ (y + total) ^ ((y >> 5) + k3)) & MASK)) & MASK
        y = (y - (((((z << 4) & MASK) + k0) ^ (z + total) ^ ((z >> 5) + k1)) & MASK)) & MASK
        total = (total - DELTA) & MASK
    return struct.pack(order + "II", y, z)


def xor(a, b):
    return bytes(p ^ q for p, q in zip(a, b))


def frame(data, draws):
    """Header (draw with its low three bits replaced by P), P filler and two salt bytes, the
    data, seven zero bytes."""
    pad = (8 - (len(data) + 10) % 8) % 8
    assert len(draws) == 3 + pad
    head = bytes([(draws[0] & 0xF8) | pad]) + bytes(draws[1:3 + pad])
    return head + data + bytes(7)


def chain_encrypt(plain_frame, key, mode, encrypt):
    prev_c = bytes(8)
    prev_x = bytes(8)
    out = b""
    for i in range(0, len(plain_frame), 8):
        x = xor(plain_frame[i:i + 8], prev_c)
        c = encrypt(x, key)
        if mode == 2:
            c = xor(c, prev_x)
        out += c
        prev_c, prev_x = c, x
    return out


def chain_decrypt(cipher, key, mode):
    """The data, or None when the length or the seven zero bytes are wrong."""
    if len(cipher) % 8 or len(cipher) < 16:
        return None
    prev_c = bytes(8)
    prev_x = bytes(8)
    plain = b""
    for i in range(0, len(cipher), 8):
        c = cipher[i:i + 8]
        if mode == 2:
            x = tea_decrypt(xor(c, prev_x), key)
        else:
            x = tea_decrypt(c, key)
        plain += xor(x, prev_c)
        prev_c, prev_x = c, x
    pad = plain[0] & 7
    if len(cipher) - pad - 10 < 0 or plain[-7:] != bytes(7):
        return None
    return plain[3 + pad:-7]


def public_bytes(private_value):
    key = ec.derive_private_key(private_value, ec.SECP256K1())
    numbers = key.public_key().public_numbers()
    return key, numbers.x.to_bytes(32, "big") + numbers.y.to_bytes(32, "big")


def search_keys(emit):
    """Deterministic private keys until one public key and one secret start with 0x00."""
    def candidate(i):
        return int.from_bytes(hashlib.sha256(b"candidate %d" % i).digest(), "big") % (ORDER - 1) + 1

    i = 0
    while True:
        priv = candidate(i)
        _, pub = public_bytes(priv)
        if pub[0] == 0 or pub[32] == 0:
            emit("ecdh.zeropub.priv", priv.to_bytes(32, "big").hex())
            emit("ecdh.zeropub.pub", pub.hex())
            break
        i += 1
    a = candidate(100000)
    own, _ = public_bytes(a)
    i = 100001
    while True:
        b = candidate(i)
        peer, _ = public_bytes(b)
        secret = own.exchange(ec.ECDH(), peer.public_key())
        if secret[0] == 0:
            emit("ecdh.zerosecret.a", a.to_bytes(32, "big").hex())
            emit("ecdh.zerosecret.b", b.to_bytes(32, "big").hex())
            emit("ecdh.zerosecret.secret", secret.hex())
            break
        i += 1


def main():
    # The 32-cycle form of the block function is the published TEA; its all-zero vector checks
    # this implementation before anything is compared against it.
    assert tea_encrypt(bytes(8), bytes(16), 32).hex() == "41ea3a0a94baa940"
    assert tea_decrypt(bytes.fromhex("41ea3a0a94baa940"), bytes(16), 32) == bytes(8)

    out = []

    def emit(name, value):
        out.append("%s %s" % (name, value))

    privates = {}
    with open(sys.argv[1]) as requests:
        lines = [line.split() for line in requests if line.strip()]
    for fields in lines:
        kind = fields[0]
        if kind == "digestdata":
            data = unhex(fields[1])
            for n in range(len(data) + 1):
                emit("md5.%d" % n, hashlib.md5(data[:n]).hexdigest())
                emit("sha1.%d" % n, hashlib.sha1(data[:n]).hexdigest())
        elif kind == "bytes":
            every = bytes(range(256))
            for n in range(257):
                emit("b64.prefix.%d" % n, base64.b64encode(every[:n]).decode())
            for b in range(256):
                emit("b64.one.%d" % b, base64.b64encode(bytes([b])).decode())
                emit("b64.two.%d" % b, base64.b64encode(bytes([b, 255 - b])).decode())
                emit("url.one.%d" % b, urllib.parse.quote(bytes([b]), safe=""))
            emit("url.all", urllib.parse.quote_plus(every, safe=""))
        elif kind == "urldec":
            text = unhex(fields[2])
            decoded = urllib.parse.unquote_to_bytes(text.replace(b"+", b" "))
            emit("url.dec.%s" % fields[1], decoded.hex())
        elif kind == "ecdh":
            privates[fields[1]] = int(fields[2], 16)
            _, pub = public_bytes(privates[fields[1]])
            emit("ecdh.pub.%s" % fields[1], pub.hex())
        elif kind == "ecdhpair":
            own, _ = public_bytes(privates[fields[1]])
            peer, _ = public_bytes(privates[fields[2]])
            secret = own.exchange(ec.ECDH(), peer.public_key())
            emit("ecdh.secret.%s.%s" % (fields[1], fields[2]), secret.hex())
        elif kind == "ecdhsearch":
            search_keys(emit)
        elif kind == "teablock":
            key, block = unhex(fields[2]), unhex(fields[3])
            name = "teablock.%s" % fields[1]
            emit(name + ".enc16", tea_encrypt(block, key).hex())
            emit(name + ".dec16", tea_decrypt(block, key).hex())
            emit(name + ".enc13", tea_encrypt(block, key, 13).hex())
            emit(name + ".dec13", tea_decrypt(block, key, 13).hex())
        elif kind == "teachain":
            ident, mode = fields[1], int(fields[2])
            key, data, draws, ours = (unhex(f) for f in fields[3:7])
            name = "teachain.%s" % ident
            emit(name + ".cipher", chain_encrypt(frame(data, draws), key, mode, tea_encrypt).hex())
            decrypted = chain_decrypt(ours, key, mode)
            emit(name + ".decrypted", "FAIL" if decrypted is None else (decrypted.hex()))
            rng = random.Random(ident)
            own_draws = bytes(rng.randrange(256) for _ in range(len(draws)))
            own_frame = frame(data, own_draws)
            emit(name + ".py", chain_encrypt(own_frame, key, mode, tea_encrypt).hex())
            emit(name + ".py32", chain_encrypt(own_frame, key, mode,
                                               lambda b, k: tea_encrypt(b, k, 32)).hex())
            emit(name + ".pyle", chain_encrypt(own_frame, key, mode,
                                               lambda b, k: tea_encrypt(b, k, 16, "<")).hex())
        else:
            raise SystemExit("unknown request " + kind)
    print("\n".join(out))


if __name__ == "__main__":
    main()
