#!/usr/bin/env python3
"""Raw-socket HTTP client for the server tests (loopback only).

  raw_client.py send PORT FILE      send FILE's bytes, print all bytes received
                                    until the server closes (after 5 s of
                                    silence it adds a line saying so)
  raw_client.py sendhalf PORT FILE  the same, but half-close after sending
  raw_client.py cap PORT N          hold N keep-alive connections (8 per source
                                    address), check that one more is closed at
                                    once and that service returns once one of
                                    the N is closed
  raw_client.py vanish PORT PATH    start a download of PATH, read a little,
                                    then drop the connection
  raw_client.py trickle PORT N MS   send a request head that never ends, one
                                    byte every MS ms for at most N bytes; print
                                    how the server ended the connection
"""
import select
import socket
import sys
import time

HOST = "127.0.0.1"


def connect(port, source=None):
    s = socket.create_connection((HOST, port), timeout=10,
                                 source_address=(source, 0) if source else None)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


TIMEOUT_MARK = b"\n<client gave up waiting>"


def read_until_close(s, idle=5.0):
    s.settimeout(idle)
    data = bytearray()
    while True:
        try:
            chunk = s.recv(65536)
        except socket.timeout:
            data += TIMEOUT_MARK
            break
        except ConnectionResetError:
            break
        if not chunk:
            break
        data += chunk
    return bytes(data)


def read_one_response(s):
    """Reads one response framed by Content-Length; returns its status."""
    s.settimeout(10)
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            return None
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    while len(rest) < length:
        chunk = s.recv(65536)
        if not chunk:
            return None
        rest += chunk
    return int(head.split(b" ")[1])


def ping(s):
    s.sendall(b"GET /ping HTTP/1.1\r\nHost: t\r\n\r\n")
    return read_one_response(s)


def closed_without_answer(s):
    try:
        s.sendall(b"GET /ping HTTP/1.1\r\nHost: t\r\n\r\n")
        s.settimeout(10)
        return s.recv(4096) == b""
    except (ConnectionResetError, BrokenPipeError):
        return True


def cmd_send(port, path, half_close):
    with open(path, "rb") as f:
        payload = f.read()
    s = connect(port)
    try:
        s.sendall(payload)
        if half_close:
            s.shutdown(socket.SHUT_WR)
    except (ConnectionResetError, BrokenPipeError):
        pass
    sys.stdout.buffer.write(read_until_close(s))
    s.close()


def cmd_cap(port, n, busy):
    # Spread over source addresses, so that the server's limit per peer
    # address stays out of the way of its overall limit.
    def source(i):
        return f"127.0.2.{i // 8 + 1}"
    held = []
    for i in range(n):
        s = connect(port, source(i))
        status = ping(s)
        if status != 200:
            print(f"connection {i + 1} got {status}")
            return 1
        held.append(s)
    if busy:
        # Each in the middle of its next request: none is idle.
        for s in held:
            s.sendall(b"GET /ping HTTP/1.1\r\n")
        time.sleep(0.2)
    print(f"held {n}")
    extra = connect(port, "127.0.3.1")
    print("extra closed" if closed_without_answer(extra) else "extra served")
    extra.close()
    if not busy:
        # The one idle longest made room.
        first = held.pop(0)
        first.settimeout(10)
        try:
            gone = first.recv(1) == b""
        except (ConnectionResetError, BrokenPipeError):
            gone = True
        print("first closed" if gone else "first open")
        first.close()
    held.pop().close()
    # The server frees the slot once its thread notices the close; retry a
    # bounded number of times.
    for _ in range(100):
        s = connect(port, "127.0.3.1")
        try:
            if ping(s) == 200:
                print("served after free")
                break
        except (ConnectionResetError, BrokenPipeError, socket.timeout):
            pass
        finally:
            s.close()
        time.sleep(0.05)
    else:
        print("not served after free")
    for s in held:
        s.close()
    return 0


def cmd_vanish(port, path):
    s = connect(port)
    s.sendall(f"GET {path} HTTP/1.1\r\nHost: t\r\n\r\n".encode())
    got = 0
    while got < 256 * 1024:
        chunk = s.recv(65536)
        if not chunk:
            break
        got += len(chunk)
    # Half-close first, then close with unread data (which resets the
    # connection): the server's socket sees the reset after the peer's FIN,
    # the case in which a send without MSG_NOSIGNAL raises SIGPIPE.
    s.shutdown(socket.SHUT_WR)
    time.sleep(0.1)
    s.close()
    print(f"read {got}")
    return 0


def cmd_trickle(port, limit, pause_ms):
    s = connect(port)
    head = b"GET /ping HTTP/1.1\r\nX-Slow: " + b"s" * limit
    for sent in range(limit):
        try:
            s.sendall(head[sent:sent + 1])
        except (ConnectionResetError, BrokenPipeError):
            print("closed without answer")
            return 0
        readable, _, _ = select.select([s], [], [], pause_ms / 1000.0)
        if readable:
            try:
                data = s.recv(4096)
            except ConnectionResetError:
                data = b""
            print("closed without answer" if not data else "answered")
            return 0
    print(f"still open after {limit} bytes")
    return 0


def main():
    mode, port = sys.argv[1], int(sys.argv[2])
    if mode in ("send", "sendhalf"):
        cmd_send(port, sys.argv[3], mode == "sendhalf")
        return 0
    if mode in ("cap", "cap-idle"):
        return cmd_cap(port, int(sys.argv[3]), mode == "cap")
    if mode == "vanish":
        return cmd_vanish(port, sys.argv[3])
    if mode == "trickle":
        return cmd_trickle(port, int(sys.argv[3]), int(sys.argv[4]))
    print(f"unknown mode {mode}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
