# Reference transforms of the gate wire, from Debian's python3-cryptography and python3-lz4:
#   aes-enc KEYHEX DATAHEX       AES-128-CBC, zero IV, count padding (1 to 16 bytes of value p)
#   aes-dec KEYHEX DATAHEX       the inverse, no padding removed
#   lz4 DATAHEX                  LZ4 block, no size prefix
#   unlz4 DATAHEX SIZE           LZ4 block decompression into at most SIZE bytes
#   seal CRYPTO COMPRESS KEYHEX PLAINHEX   a plain package with bytes 4 onward transformed
# Each prints one line of lower-case hex.
import sys

import lz4.block
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def aes(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key[:16]), modes.CBC(bytes(16)))
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def pad(data):
    p = 16 - len(data) % 16
    return data + bytes([p]) * p


def main(args):
    cmd = args[0]
    if cmd == "aes-enc":
        out = aes(bytes.fromhex(args[1]), pad(bytes.fromhex(args[2])), True)
    elif cmd == "aes-dec":
        out = aes(bytes.fromhex(args[1]), bytes.fromhex(args[2]), False)
    elif cmd == "lz4":
        out = lz4.block.compress(bytes.fromhex(args[1]), store_size=False)
    elif cmd == "unlz4":
        out = lz4.block.decompress(bytes.fromhex(args[1]), uncompressed_size=int(args[2]))
    elif cmd == "seal":
        crypto, compress = int(args[1]), int(args[2])
        key, plain = bytes.fromhex(args[3]), bytes.fromhex(args[4])
        rest = plain[4:]
        if compress == 2:
            rest = lz4.block.compress(rest, store_size=False)
        if crypto == 2:
            rest = aes(key, pad(rest), True)
        n = len(rest) + 4
        out = bytes([(crypto << 4) | compress, n >> 16 & 255, n >> 8 & 255, n & 255]) + rest
    else:
        raise SystemExit("unknown command " + cmd)
    print(out.hex())


main(sys.argv[1:])
