#!/usr/bin/python3
"""Signs compact JWS tokens for the tests with tools outside the program.

  jws_signer.py keygen DIR            -> DIR/key.pem (private), DIR/pub.pem
  jws_signer.py openssl KEY HEADER PAYLOAD
      header and payload are JSON texts used byte for byte; the signature
      comes from the openssl command line (DER, turned into raw r || s)
  jws_signer.py pyjwt KEY HEADER PAYLOAD
      PyJWT encodes the payload object with ES256 and the header's members
"""
import base64
import json
import subprocess
import sys


def b64url(data: bytes) -> str:
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def der_to_raw(der: bytes) -> bytes:
    # SEQUENCE { INTEGER r, INTEGER s }
    assert der[0] == 0x30
    i = 2 if der[1] < 0x80 else 2 + (der[1] & 0x7F)
    out = b""
    for _ in range(2):
        assert der[i] == 0x02
        n = der[i + 1]
        v = der[i + 2:i + 2 + n].lstrip(b"\x00")
        out += v.rjust(32, b"\x00")
        i += 2 + n
    return out


def main() -> None:
    mode = sys.argv[1]
    if mode == "keygen":
        d = sys.argv[2]
        subprocess.run(["openssl", "ecparam", "-name", "prime256v1", "-genkey", "-noout",
                        "-out", d + "/key.pem"], check=True, capture_output=True)
        subprocess.run(["openssl", "ec", "-in", d + "/key.pem", "-pubout", "-out", d + "/pub.pem"],
                       check=True, capture_output=True)
        return
    key, header, payload = sys.argv[2], sys.argv[3], sys.argv[4]
    if mode == "openssl":
        signing_input = (b64url(header.encode()) + "." + b64url(payload.encode())).encode()
        der = subprocess.run(["openssl", "dgst", "-sha256", "-sign", key], input=signing_input,
                             check=True, capture_output=True).stdout
        sys.stdout.write(signing_input.decode() + "." + b64url(der_to_raw(der)))
    elif mode == "pyjwt":
        import jwt
        with open(key, "rb") as f:
            pem = f.read()
        sys.stdout.write(jwt.encode(json.loads(payload), pem, algorithm="ES256",
                                    headers=json.loads(header)))
    else:
        sys.exit("unknown mode")


if __name__ == "__main__":
    main()
