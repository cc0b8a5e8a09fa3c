#!/usr/bin/python3
"""A host that records what the panel asks: it answers GET /api/status with
the status it was given and prints each request as
"request=METHOD PATH BODY". Commands on its input:

  status JSON     the status from now on
  updates A,B,... the update states the next status replies report
"""

import http.server
import json
import sys
import threading

state = {
    "status": {
        "elevated": True,
        "direct": {"enabled": True, "lan": True, "token": "654321", "addresses": []},
        "bridge": {"enabled": True, "connected": True, "id": "123456789", "error": ""},
        "update": {"state": "idle"},
    },
    "updates": [],
}
lock = threading.Lock()


def say(line):
    print(line, flush=True)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def reply(self, body, status=200):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        say("request=GET %s" % self.path)
        with lock:
            status = json.loads(json.dumps(state["status"]))
            if self.path == "/api/status" and state["updates"]:
                status["update"] = {"state": state["updates"].pop(0)}
        if self.path == "/api/status":
            self.reply(status)
        elif self.path == "/api/connections":
            self.reply({"connected": 0})
        else:
            self.reply({"error": "not found"}, 404)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode()
        say("request=POST %s %s" % (self.path, body))
        if self.path == "/api/update/check":
            self.reply({"ok": True, "updateAvailable": False, "currentVersion": "0.1.0"})
        else:
            self.reply({"ok": True, "update": {}})


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
threading.Thread(target=server.serve_forever, daemon=True).start()
say("port=%d" % server.server_address[1])
for line in sys.stdin:
    words = line.split(" ", 1)
    with lock:
        if words[0] == "status":
            state["status"] = json.loads(words[1])
        elif words[0] == "updates":
            state["updates"] = words[1].strip().split(",")
    say("done=1")
