#!/usr/bin/env python3
"""An independent host for the clipboard agent: frames written with struct,
the agent started on two pipes, and one scenario played against it.

    agent_peer.py MARLUNE SCENARIO

Prints "ok" and exits 0 when the scenario holds; anything else is a failure
with its reason on standard error. File bytes are a pattern of the offset
(byte i is i mod 251), so every reader can check what it got.
"""
import json
import os
import random
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

WINDOW = 8 * 1024 * 1024
LIST = "0123456789abcdef0123456789abcdef"
rng = random.Random(7)


def fail(why):
    sys.stderr.write("agent_peer: %s\n" % why)
    sys.exit(1)


_PERIOD = bytes(range(251))
_cycle = b""


def pattern(offset, count):
    global _cycle
    if len(_cycle) < count + 251:
        _cycle = _PERIOD * ((count + 251) // 251 + 1)
    start = offset % 251
    return _cycle[start:start + count]


def json_frame(obj):
    body = json.dumps(obj, separators=(",", ":")).encode()
    return struct.pack("<IB", len(body) + 1, 1) + body


def data_frame(req, payload):
    return struct.pack("<IBI", len(payload) + 5, 2, req) + payload


class Agent:
    def __init__(self, exe, runtime):
        env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
        self.proc = subprocess.Popen([exe, "--clipboard-agent"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env, bufsize=0)
        self.messages = []
        self.cond = threading.Condition()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        out = self.proc.stdout
        while True:
            head = out.read(5)
            if len(head) < 5:
                break
            length, kind = struct.unpack("<IB", head)
            body = b""
            while len(body) < length - 1:
                piece = out.read(length - 1 - len(body))
                if not piece:
                    break
                body += piece
            if kind != 1:
                fail("agent sent a frame of type %d" % kind)
            with self.cond:
                self.messages.append(json.loads(body))
                self.cond.notify_all()
        with self.cond:
            self.messages.append({"op": "<eof>"})
            self.cond.notify_all()

    def send(self, data):
        # Random cuts: the agent must not care where one read ends.
        with self.lock:
            at = 0
            while at < len(data):
                n = rng.randint(1, 70000)
                self.proc.stdin.write(data[at:at + n])
                at += n

    def wait(self, op, timeout=20, **match):
        deadline = time.time() + timeout
        with self.cond:
            while True:
                for i, m in enumerate(self.messages):
                    if m.get("op") == op and all(m.get(k) == v for k, v in match.items()):
                        return self.messages.pop(i)
                left = deadline - time.time()
                if left <= 0:
                    fail("no %s %r; got %r" % (op, match, self.messages))
                self.cond.wait(left)

    def take(self, op):
        with self.cond:
            for i, m in enumerate(self.messages):
                if m.get("op") == op:
                    return self.messages.pop(i)
        return None


class Feeder(threading.Thread):
    """Answers every Pull with the pattern, inside the 8 MiB window."""

    def __init__(self, agent, sizes):
        super().__init__(daemon=True)
        self.agent, self.sizes, self.stop, self.pulls = agent, sizes, False, 0

    def run(self):
        while not self.stop:
            pull = self.agent.take("Pull")
            if pull is None:
                time.sleep(0.005)
                continue
            self.pulls += 1
            feed(self.agent, pull, self.sizes[pull["index"]])


def feed(agent, pull, end, pause_at=None, pause=None):
    """Sends the pull's bytes inside the window, then Eof; once pause_at
    bytes are sent, pause() runs before the rest."""
    req, offset = pull["req"], pull["offset"]
    sent = acked = 0
    while offset + sent < end:
        while sent - acked >= WINDOW:
            acked += agent.wait("Ack", req=req)["bytes"]
        n = min(rng.randint(1, 1 << 20), end - offset - sent, WINDOW - (sent - acked))
        if pause_at is not None and sent < pause_at:
            n = min(n, pause_at - sent)
        agent.send(data_frame(req, pattern(offset + sent, n)))
        sent += n
        if sent == pause_at:
            pause()
    agent.send(json_frame({"op": "Eof", "req": req}))


def items_of(sizes):
    items = [{"rel": "cartella", "dir": True, "size": 0, "mtime": 1700000000}]
    for i, size in enumerate(sizes[1:], start=1):
        rel = "cartella/file %d.bin" % i if i % 2 else "fuori %d.bin" % i
        items.append({"rel": rel, "dir": False, "size": size, "mtime": 1700000000 + i})
    return items


def xclip(target):
    r = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", target],
                       stdout=subprocess.PIPE, timeout=120)
    if r.returncode != 0:
        fail("xclip -t %s exited %d" % (target, r.returncode))
    return r.stdout


def take_clipboard():
    """Another program copies a text; it serves it until it is killed
    (in the foreground, holding none of our descriptors)."""
    other = subprocess.Popen(["xclip", "-quiet", "-i", "-selection", "clipboard"],
                             stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    other.stdin.write(b"other")
    other.stdin.close()
    return other


def publish(agent, sizes):
    agent.send(json_frame({"op": "Set", "list": LIST, "items": items_of(sizes)}))
    agent.wait("Ready", list=LIST)


def scenario_paste(agent, tmp):
    sizes = [0, 0, 1, 3 * WINDOW + 12345, 1 << 20]
    feeder = Feeder(agent, sizes)
    feeder.start()
    publish(agent, sizes)
    targets = xclip("TARGETS").decode().split()
    for t in ["text/uri-list", "x-special/gnome-copied-files", "FileGroupDescriptorW",
              "FileContents;lindex=1", "FileContents;lindex=4"]:
        if t not in targets:
            fail("target %s missing from %r" % (t, targets))
    if "FileContents;lindex=0" in targets:
        fail("a folder has contents")
    uris = xclip("text/uri-list").decode().split()
    paths = [urllib.parse.unquote(urllib.parse.urlparse(u).path) for u in uris]
    if [os.path.basename(p) for p in paths] != ["cartella", "fuori 2.bin", "fuori 4.bin"]:
        fail("uri-list %r" % uris)
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    subprocess.run(["cp", "-r"] + paths + [out], check=True, timeout=120)
    for i, size in enumerate(sizes[1:], start=1):
        rel = items_of(sizes)[i]["rel"]
        got = open(os.path.join(out, rel), "rb").read()
        if got != pattern(0, size):
            fail("%s: %d bytes, not the %d expected" % (rel, len(got), size))
    if os.stat(os.path.join(out, "cartella", "file 1.bin")).st_size != 0:
        fail("empty file")
    for i in (3, 4):
        if xclip("FileContents;lindex=%d" % i) != pattern(0, sizes[i]):
            fail("FileContents of item %d" % i)
    descriptor = xclip("FileGroupDescriptorW")
    if struct.unpack_from("<I", descriptor)[0] != len(sizes) or len(descriptor) != 4 + 592 * len(sizes):
        fail("descriptor of %d bytes" % len(descriptor))
    feeder.stop = True
    # Clearing the list lets the clipboard go; Release follows once nothing holds it.
    agent.send(json_frame({"op": "Clear", "list": LIST}))
    agent.wait("Cleared", list=LIST)
    agent.wait("Release", list=LIST)
    mount = os.path.dirname(paths[0])
    deadline = time.time() + 10
    while os.path.exists(mount) and time.time() < deadline:
        time.sleep(0.05)
    if os.path.exists(mount):
        fail("mount %s still there after Release" % mount)


def scenario_refusals(agent, tmp):
    bad = [
        {"op": "Set", "list": "NOT-A-LIST", "items": items_of([0, 1])},
        {"op": "Set", "list": LIST, "items": [{"rel": "a/b", "size": 1}]},
        {"op": "Set", "list": LIST, "items": [{"rel": "a", "size": 1 << 33}, {"rel": "b", "size": 1}]},
    ]
    for message in bad:
        agent.send(json_frame(message))
        failed = agent.wait("SetFailed")
        if failed["hr"] != 2147942487:
            fail("SetFailed hr %r" % failed["hr"])
    agent.send(json_frame({"op": "Clear", "list": LIST}))
    if agent.wait("Cleared", list=LIST)["seq"] != 0:
        fail("Cleared of a list that was not there has a seq")
    # A pull the host answers at once: offset at the size.
    publish(agent, [0, 5])
    agent.send(json_frame({"op": "Eof", "req": 99}))  # unknown: ignored
    agent.send(data_frame(99, b"stray"))              # unknown: dropped
    # Losing the clipboard to another program: Lost, then Release.
    other = take_clipboard()
    agent.wait("Lost", list=LIST)
    agent.wait("Release", list=LIST)
    other.kill()
    other.wait()
    # A protocol error ends the agent.
    agent.send(struct.pack("<IB", 3, 3) + b"ab")
    agent.wait("<eof>")
    if agent.proc.wait(timeout=20) != 0:
        fail("agent exit code %d" % agent.proc.returncode)


def scenario_lostpaste(agent, tmp):
    """A paste through the list's own target that another program's copy
    interrupts still gets every byte; Release waits for it."""
    sizes = [0, 3 * WINDOW]
    publish(agent, sizes)
    out_path = os.path.join(tmp, "out")
    with open(out_path, "wb") as out:
        reader = subprocess.Popen(["xclip", "-o", "-selection", "clipboard", "-t",
                                   "FileContents;lindex=1"], stdout=out)
    others = []

    def lose_the_clipboard():
        others.append(take_clipboard())
        agent.wait("Lost", list=LIST)
        if agent.take("Release") is not None or agent.take("Cancel") is not None:
            fail("the paste was let go when the clipboard was lost")

    # A failure leaves no xclip behind to hold the test's output open.
    try:
        feed(agent, agent.wait("Pull"), sizes[1], 1 << 20, lose_the_clipboard)
        if reader.wait(timeout=60) != 0:
            fail("xclip exited %d" % reader.returncode)
        if open(out_path, "rb").read() != pattern(0, sizes[1]):
            fail("the interrupted paste got %d bytes, not the %d sent" %
                 (os.path.getsize(out_path), sizes[1]))
        agent.wait("Release", list=LIST)
    finally:
        for p in [reader] + others:
            p.kill()
            p.wait()


def scenario_close(agent, tmp):
    sizes = [0, 10 << 20]
    publish(agent, sizes)
    path = [urllib.parse.unquote(urllib.parse.urlparse(u).path)
            for u in xclip("text/uri-list").decode().split()][0]
    reader = subprocess.Popen(["cat", os.path.join(path, "file 1.bin")], stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE)
    pull = agent.wait("Pull")
    agent.send(data_frame(pull["req"], pattern(0, 1000)))
    agent.proc.stdin.close()  # the host goes away mid-read
    agent.wait("<eof>")
    if reader.wait(timeout=20) == 0:
        fail("a read cut short by the host's end succeeded")
    if agent.proc.wait(timeout=20) != 0:
        fail("agent exit code %d" % agent.proc.returncode)
    if subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"],
                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout.find(b"uri-list") >= 0:
        fail("the clipboard still holds the list")


def main():
    exe, scenario = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        runtime = os.path.join(tmp, "runtime")
        os.mkdir(runtime, 0o700)
        agent = Agent(exe, runtime)
        hello = agent.wait("Hello")
        if hello["version"] != 1 or hello["pid"] != agent.proc.pid or "session" not in hello:
            fail("Hello %r" % hello)
        globals()["scenario_" + scenario](agent, tmp)
        if agent.proc.poll() is None:
            agent.proc.stdin.close()
            if agent.proc.wait(timeout=20) != 0:
                fail("agent exit code %d" % agent.proc.returncode)
    print("ok")


main()
