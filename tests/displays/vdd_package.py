#!/usr/bin/env python3
"""Builds a driver package zip for the installer's tests: MttVDD.inf, .dll and
.cat under Driver/, each signed file with its detached signature beside it
("<file>.sig": base64 of the ES256 signature r || s over the file's bytes).

  vdd_package.py keygen DIR          writes DIR/key.pem and DIR/pub.pem
  vdd_package.py build DIR OUT.zip [--omit NAME] [--unsigned NAME]
"""
import base64
import io
import sys
import zipfile

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature

FILES = {
    "MttVDD.inf": b"[Version]\r\nSignature=\"$Windows NT$\"\r\n",
    "MttVDD.dll": b"MZ" + bytes(range(256)) * 8,
    "MttVDD.cat": b"0\x82catalogue" + bytes(64),
}
SIGNED = ("MttVDD.dll", "MttVDD.cat")


def keygen(folder):
    key = ec.generate_private_key(ec.SECP256R1())
    with open(folder + "/key.pem", "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    with open(folder + "/pub.pem", "wb") as f:
        f.write(key.public_key().public_bytes(serialization.Encoding.PEM,
                                              serialization.PublicFormat.SubjectPublicKeyInfo))


def sign(key, data):
    r, s = decode_dss_signature(key.sign(data, ec.ECDSA(hashes.SHA256())))
    return base64.b64encode(r.to_bytes(32, "big") + s.to_bytes(32, "big")) + b"\n"


def build(folder, out, omit, unsigned):
    with open(folder + "/key.pem", "rb") as f:
        key = serialization.load_pem_private_key(f.read(), None)
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("README.txt", b"driver package\n")
        for name, data in FILES.items():
            if name in omit:
                continue
            z.writestr("Driver/" + name, data)
            if name in SIGNED and name not in unsigned:
                z.writestr("Driver/" + name + ".sig", sign(key, data))


def main():
    if sys.argv[1] == "keygen":
        return keygen(sys.argv[2])
    omit, unsigned = [], []
    rest = sys.argv[4:]
    for flag, value in zip(rest[::2], rest[1::2]):
        (omit if flag == "--omit" else unsigned).append(value)
    build(sys.argv[2], sys.argv[3], omit, unsigned)


if __name__ == "__main__":
    main()
