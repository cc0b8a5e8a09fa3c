#!/usr/bin/env python3
"""A stand-in for the host's local API that records every request.

It answers GET /api/status with the status in argv[1] (a JSON file), any
POST with an empty object, and appends "<method> <path> <body>" lines to
argv[2]. It prints port=N once it listens."""
import http.server
import json
import sys

status_file, log_file = sys.argv[1], sys.argv[2]


class Handler(http.server.BaseHTTPRequestHandler):
    def _record(self, body):
        with open(log_file, "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, body))

    def _reply(self, text):
        data = text.encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        self._record("")
        with open(status_file) as f:
            self._reply(f.read())

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self._record(self.rfile.read(length).decode())
        self._reply(json.dumps({"enabled": True, "connected": False, "hidden": True}))

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("port=%d" % server.server_address[1], flush=True)
server.serve_forever()
