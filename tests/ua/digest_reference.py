#!/usr/bin/env python3
"""Independent reference for the MD5 and digest tests, computed with hashlib.

Reads one request a line from stdin, fields separated by tabs, and prints one hex result a
line:
  md5 <hex bytes>
  digest <algorithm> <user> <realm> <password> <nonce> <cnonce> <nc> <qop> <method> <uri> <hex body>
algorithm is "md5" or "md5-sess"; qop is "auth", "auth-int" or anything else for none.
MD5-sess hashes the 16 raw bytes of MD5(user:realm:password), as RFC 2617's reference code.
"""
import hashlib
import sys


def md5(data: bytes) -> str:
    return hashlib.md5(data).hexdigest()


def digest(alg, user, realm, password, nonce, cnonce, nc, qop, method, uri, body):
    inner = hashlib.md5(f"{user}:{realm}:{password}".encode()).digest()
    if alg == "md5-sess":
        ha1 = md5(inner + f":{nonce}:{cnonce}".encode())
    else:
        ha1 = inner.hex()
    a2 = f"{method}:{uri}"
    if qop == "auth-int":
        a2 += ":" + md5(body)
    ha2 = md5(a2.encode())
    if qop in ("auth", "auth-int"):
        return md5(f"{ha1}:{nonce}:{nc}:{cnonce}:{qop}:{ha2}".encode())
    return md5(f"{ha1}:{nonce}:{ha2}".encode())


for line in sys.stdin:
    fields = line.rstrip("\n").split("\t")
    if fields[0] == "md5":
        print(md5(bytes.fromhex(fields[1] if len(fields) > 1 else "")))
    elif fields[0] == "digest":
        args = fields[1:11]
        body = bytes.fromhex(fields[11]) if len(fields) > 11 else b""
        print(digest(*args, body))
    else:
        print("error")
