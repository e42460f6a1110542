#!/usr/bin/python3
"""A reader and writer of AES Crypt files (version 2), independent of the program's code.

Usage: aescrypt.py decrypt|encrypt INPUT OUTPUT, with the password in UTF-8 on standard
input.
decrypt prints one line per header extension ("extension CREATED_BY <text>", "extension
zeros <n>") and writes the plain data to OUTPUT. Exit status: 0 read, 1 not a version-2
file or cut short, 2 the HMAC of the keys does not match (wrong password), 3 the HMAC of the
data does not match (damaged data).
encrypt writes one extension "CREATED_BY" "aescrypt.py" and fills a partial last block
with zero bytes, unlike the program's writer.
"""
import hashlib
import hmac
import os
import sys

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def fail(status, text):
    print(text, file=sys.stderr)
    sys.exit(status)


def take(data, pos, n):
    if pos + n > len(data):
        fail(1, "file ends early")
    return data[pos:pos + n], pos + n


def cbc_decrypt(key, iv, data):
    d = Cipher(algorithms.AES(key), modes.CBC(iv)).decryptor()
    return d.update(data) + d.finalize()


def derive_key(iv1, password):
    key = iv1 + bytes(16)
    secret = password.encode("utf-16-le")
    for _ in range(8192):
        key = hashlib.sha256(key + secret).digest()
    return key


def cbc_encrypt(key, iv, data):
    e = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    return e.update(data) + e.finalize()


def encrypt(plain, password):
    ext = b"CREATED_BY\0aescrypt.py"
    out = b"AES\x02\x00" + len(ext).to_bytes(2, "big") + ext + b"\0\0"
    iv1, iv2, data_key = os.urandom(16), os.urandom(16), os.urandom(32)
    key = derive_key(iv1, password)
    sealed_keys = cbc_encrypt(key, iv1, iv2 + data_key)
    out += iv1 + sealed_keys + hmac.new(key, sealed_keys, hashlib.sha256).digest()
    modulo = len(plain) % 16
    sealed = cbc_encrypt(data_key, iv2, plain + bytes((16 - modulo) % 16))
    return out + sealed + bytes([modulo]) + hmac.new(data_key, sealed, hashlib.sha256).digest()


def main():
    mode, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    password = sys.stdin.buffer.read().decode("utf-8")
    with open(src, "rb") as f:
        data = f.read()
    if mode == "encrypt":
        with open(dst, "wb") as f:
            f.write(encrypt(data, password))
        return

    head, pos = take(data, 0, 5)
    if head[:3] != b"AES" or head[3] != 2 or head[4] != 0:
        fail(1, "not a version-2 file: %r" % head)
    while True:
        raw, pos = take(data, pos, 2)
        length = int.from_bytes(raw, "big")
        if length == 0:
            break
        ext, pos = take(data, pos, length)
        if ext == bytes(length):
            print("extension zeros %d" % length)
            continue
        ident, sep, contents = ext.partition(b"\0")
        if not sep:
            fail(1, "extension without NUL")
        print("extension %s %s" % (ident.decode("ascii"), contents.decode("utf-8")))

    iv1, pos = take(data, pos, 16)
    sealed_keys, pos = take(data, pos, 48)
    keys_mac, pos = take(data, pos, 32)

    key = derive_key(iv1, password)
    if not hmac.compare_digest(hmac.new(key, sealed_keys, hashlib.sha256).digest(), keys_mac):
        fail(2, "HMAC of the keys does not match: wrong password")
    keys = cbc_decrypt(key, iv1, sealed_keys)
    iv2, data_key = keys[:16], keys[16:]

    if len(data) - pos < 33:
        fail(1, "file ends early")
    sealed = data[pos:len(data) - 33]
    modulo = data[len(data) - 33]
    data_mac = data[len(data) - 32:]
    if len(sealed) % 16 != 0:
        fail(1, "encrypted data is not whole blocks")
    if not hmac.compare_digest(hmac.new(data_key, sealed, hashlib.sha256).digest(), data_mac):
        fail(3, "HMAC of the data does not match: damaged data")
    if modulo > 15 or (not sealed and modulo != 0):
        fail(1, "bad length byte %d" % modulo)
    plain = cbc_decrypt(data_key, iv2, sealed)
    if modulo:
        plain = plain[:len(plain) - 16 + modulo]
    with open(dst, "wb") as f:
        f.write(plain)


if __name__ == "__main__":
    main()
