#!/usr/bin/env python3
"""HTTP(S) server for the download client's tests, with fault switches.

Prints "port=N" once it listens. Routes:
  /f/<name>          a file held in memory: strong ETag, Range, If-Range
  /sized?n=N         200 with N bytes
  /empty             200 with an empty body
  /status?code=N     that status with a short body
  /redirect?to=U&code=C   a redirect to U
  /stall?s=S         answers after S seconds
  /_log              the requests seen so far (JSON), for the checks
  POST /_control     {"put": name, "size": n, "seed": s, "etag": tag}
                     defines or replaces a file;
                     {"fault": {...}} queues a one-shot fault for the next
                     request of a file:
                       "cut": offset        close once a body reaches that
                                            offset of the file (kept until
                                            a request's range holds it)
                       "status": n          answer n (with "headers")
                       "contentRange": t    a 206 with this Content-Range
                       "extra": n           n more body bytes than the range
                       "ignoreRange": true  200 with the whole file
"""
import argparse
import hashlib
import json
import re
import socket
import ssl
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
files = {}
faults = []
cuts = []
log = []


def make_bytes(size, seed):
    out = bytearray()
    counter = 0
    while len(out) < size:
        out += hashlib.sha256(f"{seed}:{counter}".encode()).digest()
        counter += 1
    return bytes(out[:size])


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, headers=None, length=None):
        self.send_response(status)
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        command = json.loads(self.rfile.read(length) or b"{}")
        with lock:
            if "put" in command:
                data = make_bytes(command["size"], command.get("seed", 0))
                files[command["put"]] = (data, command.get("etag", '"v%d"' % command.get("seed", 0)))
            if "fault" in command:
                if "cut" in command["fault"]:
                    cuts.append(command["fault"]["cut"])
                else:
                    faults.append(command["fault"])
            if command.get("clearLog"):
                log.clear()
        self.send_body(200, b"{}")

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        query = dict(urllib.parse.parse_qsl(url.query))
        with lock:
            if url.path != "/_log":
                log.append({"path": self.path, "range": self.headers.get("Range"),
                            "ifRange": self.headers.get("If-Range"),
                            "userAgent": self.headers.get("User-Agent"),
                            "cacheControl": self.headers.get("Cache-Control")})
        if url.path == "/_log":
            with lock:
                body = json.dumps(log).encode()
            return self.send_body(200, body, {"Content-Type": "application/json"})
        if url.path == "/sized":
            return self.send_body(200, b"x" * int(query["n"]))
        if url.path == "/stall":
            time.sleep(float(query["s"]))
            return self.send_body(200, b"late")
        if url.path == "/empty":
            return self.send_body(200, b"")
        if url.path == "/status":
            return self.send_body(int(query["code"]), b"status")
        if url.path == "/redirect":
            return self.send_body(int(query.get("code", "302")), b"moved",
                                  {"Location": query["to"]})
        if url.path.startswith("/f/"):
            return self.serve_file(url.path[3:])
        self.send_body(404, b"not found")

    def serve_file(self, name):
        with lock:
            entry = files.get(name)
            fault = faults.pop(0) if faults else {}
        if entry is None:
            return self.send_body(404, b"no such file")
        data, etag = entry
        if "status" in fault:
            return self.send_body(fault["status"], b"fault", fault.get("headers"))
        first, last = 0, len(data) - 1
        partial = False
        wanted = self.headers.get("Range")
        if_range = self.headers.get("If-Range")
        match = re.fullmatch(r"bytes=(\d+)-(\d*)", wanted or "")
        if match and not fault.get("ignoreRange") and (if_range is None or if_range == etag):
            first = int(match.group(1))
            if match.group(2):
                last = min(int(match.group(2)), len(data) - 1)
            if first >= len(data):
                return self.send_body(416, b"", {"Content-Range": "bytes */%d" % len(data)})
            partial = True
        body = data[first:last + 1]
        headers = {"ETag": etag}
        if partial:
            headers["Content-Range"] = fault.get(
                "contentRange", "bytes %d-%d/%d" % (first, last, len(data)))
        body += make_bytes(fault.get("extra", 0), 99)
        cut = None
        with lock:
            for c in cuts:
                if first < c <= last:
                    cut = c
                    cuts.remove(c)
                    break
        if cut is not None:
            self.send_response(206 if partial else 200)
            for k, v in headers.items():
                self.send_header(k, v)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:cut - first])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        self.send_body(206 if partial else 200, body, headers)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # clients that hang up early are part of the tests


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port=%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
