#!/usr/bin/env python3
"""Builds a driver package zip for the installer's tests: MttVDD.inf, .dll and
.cat under Driver/, each signed file with its detached CMS signature beside it
("<file>.p7s", made by `openssl cms -sign -binary`).

  vdd_package.py keygen DIR          writes the root DIR/root.pem and the
                                     publisher DIR/signer.pem, DIR/signer.key
  vdd_package.py build DIR OUT.zip [--omit NAME] [--unsigned NAME]
"""
import os
import subprocess
import sys
import tempfile
import zipfile

FILES = {
    "MttVDD.inf": b"[Version]\r\nSignature=\"$Windows NT$\"\r\n",
    "MttVDD.dll": b"MZ" + bytes(range(256)) * 8,
    "MttVDD.cat": b"0\x82catalogue" + bytes(64),
}
SIGNED = ("MttVDD.dll", "MttVDD.cat")


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def keygen(folder):
    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    openssl("req", "-x509", *ec, "-keyout", folder + "/root.key", "-out", folder + "/root.pem",
            "-days", "2", "-subj", "/CN=Test Root", "-addext", "basicConstraints=critical,CA:TRUE")
    openssl("req", *ec, "-keyout", folder + "/signer.key", "-out", folder + "/signer.csr",
            "-subj", "/CN=Driver Publisher/O=Test Drivers")
    openssl("x509", "-req", "-in", folder + "/signer.csr", "-CA", folder + "/root.pem", "-CAkey",
            folder + "/root.key", "-CAcreateserial", "-days", "2", "-out", folder + "/signer.pem")


def sign(folder, data):
    with tempfile.TemporaryDirectory() as tmp:
        with open(tmp + "/data", "wb") as f:
            f.write(data)
        openssl("cms", "-sign", "-binary", "-in", tmp + "/data", "-signer", folder + "/signer.pem",
                "-inkey", folder + "/signer.key", "-outform", "DER", "-out", tmp + "/sig")
        with open(tmp + "/sig", "rb") as f:
            return f.read()


def build(folder, out, omit, unsigned):
    with zipfile.ZipFile(out, "w") as z:
        z.writestr("README.txt", b"driver package\n")
        for name, data in FILES.items():
            if name in omit:
                continue
            z.writestr("Driver/" + name, data)
            if name in SIGNED and name not in unsigned:
                z.writestr("Driver/" + name + ".p7s", sign(folder, data))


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
