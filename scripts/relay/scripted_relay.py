#!/usr/bin/env python3
"""A scripted stand-in for the relay server, for the relay client's tests
and for scripts/run.

It accepts the host's WebSocket on /__bridge/agent, answers the hello as it
is told, and serves a public TCP port whose connections it carries to the
host as relay streams (with X-Forwarded-For put into each request head, as
the relay does), keeping both credit windows.

Output, one event a line (flushed): agent=PORT, public=PORT, then
  connect t=MS path=P ua=U   an agent connection was upgraded (t: monotonic ms)
  hello=JSON                 the first message of a connection
  text=T                     a text message from the host after the hello
  ping                       a ping frame from the host
  frame type=T id=I len=L [reason=R]   frames 2, 3 and 6 from the host
  stream id=I relaySent=.. hostCredit=.. hostSent=.. relayCredit=.. violation=V
  flood id=I closed=0|1      after a flood: whether the host closed the stream
  disconnect                 the agent connection ended
Commands on standard input, one a line:
  next welcome | reject [message] | silent | binary | close | status CODE
                             how to answer the next connection (default welcome)
  identity ID URL            the id and public URL of later welcomes
  time MS                    the relay clock of later welcomes (0: none)
  clock MS | clock12         a relay clock frame (13 bytes) or a short one (12)
  text JSON                  a text message to the host
  raw HEX                    a binary message to the host
  mute on|off                stop or resume every message to the host
  forwarded on|off           X-Forwarded-For in public requests (default on)
  open ID                    open a stream with that id
  openmany N                 open N streams; report each answer
  closeall                   close every stream that is open
  report                     a "stream" line for every stream that is open
  flood N                    open a stream and send N bytes ignoring credit
  drop                       drop the agent connection
  freeze                     stop reading from the agent connection and
                             sending to it (a relay that hangs)
"""
import argparse
import asyncio
import json
import ssl
import struct
import sys
import time
from http import HTTPStatus

import websockets

WINDOW = 262144
CHUNK = 32768


def emit(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def frame(kind, sid, payload=b""):
    return struct.pack(">BI", kind, sid) + payload


class Stream:
    def __init__(self, sid):
        self.sid = sid
        self.answer = asyncio.get_event_loop().create_future()
        self.credit = WINDOW          # what we may still send to the host
        self.credit_event = asyncio.Event()
        self.writer = None            # the public client, if any
        self.closed = False
        self.closed_by_host = False
        self.relay_sent = 0
        self.host_credit = 0
        self.host_sent = 0
        self.relay_credit = 0
        self.violation = 0
        self.body_left = 0            # request body bytes before the next head

    def report(self):
        emit("stream id=%d relaySent=%d hostCredit=%d hostSent=%d relayCredit=%d violation=%d" %
             (self.sid, self.relay_sent, self.host_credit, self.host_sent, self.relay_credit,
              self.violation))


class Relay:
    def __init__(self, args):
        self.modes = []
        self.identity = (args.id, args.url)
        self.clock = None
        self.agent = None
        self.muted = False
        self.forwarded = True
        self.streams = {}
        self.next_id = 1

    async def send(self, data):
        if self.agent is None or self.muted:
            return
        try:
            await self.agent.send(data)
        except websockets.ConnectionClosed:
            pass

    def new_stream(self, sid=None):
        if sid is None:
            sid = self.next_id
            self.next_id += 1
        stream = Stream(sid)
        self.streams[sid] = stream
        return stream

    async def process_request(self, path, headers):
        if self.modes and self.modes[0].startswith("status "):
            code = int(self.modes.pop(0).split()[1])
            return HTTPStatus(code), [], b"refused\n"
        if path.split("?")[0] != "/__bridge/agent":
            return HTTPStatus.NOT_FOUND, [], b"no such endpoint\n"
        return None

    async def agent_handler(self, ws, path):
        emit("connect t=%d path=%s ua=%s" % (time.monotonic() * 1000, path,
                                              ws.request_headers.get("User-Agent", "")))
        mode = self.modes.pop(0) if self.modes else "welcome"
        try:
            hello = await ws.recv()
            emit("hello=%s" % (hello if isinstance(hello, str) else "<binary>"))
            if mode == "silent":
                await ws.wait_closed()
                return
            if mode == "close":
                await ws.close()
                return
            if mode == "binary":
                await ws.send(b"\x01\x02\x03")
                await ws.wait_closed()
                return
            if mode.startswith("reject"):
                message = mode[len("reject"):].strip()
                answer = {"type": "error"}
                if message:
                    answer["message"] = message
                await ws.send(json.dumps(answer))
                await ws.wait_closed()
                return
            welcome = {"type": "welcome", "id": self.identity[0], "url": self.identity[1],
                       "publicIp": "127.0.0.1"}
            if self.clock is not None:
                welcome["time"] = self.clock
            await ws.send(json.dumps(welcome))
            self.agent = ws
            async for message in ws:
                if isinstance(message, bytes):
                    await self.on_frame(message)
                else:
                    emit("text=%s" % message)
        except websockets.ConnectionClosed:
            pass
        finally:
            if self.agent is ws:
                self.agent = None
                for stream in list(self.streams.values()):
                    await self.end_stream(stream, notify=False)
            emit("disconnect")

    async def on_frame(self, data):
        if len(data) < 5:
            return
        kind, sid = struct.unpack(">BI", data[:5])
        payload = data[5:]
        if kind == 7:
            emit("ping")
            await self.send(frame(7, 0, struct.pack(">q", int(time.time() * 1000))))
            return
        if kind in (2, 3, 6):
            line = "frame type=%d id=%d len=%d" % (kind, sid, len(payload))
            if kind == 3:
                line += " reason=" + payload.decode("utf-8", "replace")
            emit(line)
        stream = self.streams.get(sid)
        if stream is None:
            return
        if kind in (2, 3) and not stream.answer.done():
            stream.answer.set_result((kind, payload.decode("utf-8", "replace")))
        elif kind == 4:
            stream.host_sent += len(payload)
            if stream.host_sent > WINDOW + stream.relay_credit:
                stream.violation = 1
            if stream.writer is not None:
                stream.writer.write(payload)
                try:
                    await stream.writer.drain()
                except ConnectionError:
                    await self.end_stream(stream, notify=True)
                    return
                stream.relay_credit += len(payload)
                await self.send(frame(5, sid, struct.pack(">I", len(payload))))
        elif kind == 5 and len(payload) == 4:
            (credit,) = struct.unpack(">I", payload)
            stream.credit += credit
            stream.host_credit += credit
            stream.credit_event.set()
        elif kind == 6:
            stream.closed_by_host = True
            await self.end_stream(stream, notify=False)

    async def end_stream(self, stream, notify):
        if stream.closed:
            return
        stream.closed = True
        stream.credit_event.set()
        if not stream.answer.done():
            stream.answer.set_result((6, ""))
        self.streams.pop(stream.sid, None)
        if notify:
            await self.send(frame(6, stream.sid))
        if stream.writer is not None:
            stream.writer.close()
        stream.report()

    async def send_data(self, stream, data):
        """Sends within the host's credit window."""
        while data and not stream.closed:
            while stream.credit <= 0 and not stream.closed:
                stream.credit_event.clear()
                await stream.credit_event.wait()
            if stream.closed:
                return
            n = min(len(data), stream.credit, CHUNK)
            stream.credit -= n
            stream.relay_sent += n
            await self.send(frame(4, stream.sid, data[:n]))
            data = data[n:]

    async def public_client(self, reader, writer):
        stream = self.new_stream()
        stream.writer = writer
        peer = writer.get_extra_info("peername")[0]
        await self.send(frame(1, stream.sid))
        kind, _ = await stream.answer
        if kind != 2:
            writer.close()
            return
        pending = b""
        while not stream.closed:
            try:
                chunk = await reader.read(CHUNK)
            except ConnectionError:
                chunk = b""
            if not chunk:
                break
            if self.forwarded:
                pending += chunk
                chunk, pending = self.mark_heads(stream, pending, peer)
            await self.send_data(stream, chunk)
        await self.end_stream(stream, notify=True)

    def mark_heads(self, stream, data, peer):
        """Puts X-Forwarded-For into every complete request head; gives the
        bytes that may go on and those that wait for the rest of a head."""
        out = b""
        while data:
            if stream.body_left > 0:
                n = min(stream.body_left, len(data))
                out += data[:n]
                data = data[n:]
                stream.body_left -= n
                continue
            end = data.find(b"\r\n\r\n")
            if end < 0:
                return out, data
            head = data[:end]
            first, _, rest = head.partition(b"\r\n")
            lines = [l for l in rest.split(b"\r\n") if l and
                     not l.lower().startswith(b"x-forwarded-for:")]
            for l in lines:
                if l.lower().startswith(b"content-length:"):
                    stream.body_left = int(l.split(b":", 1)[1].strip() or b"0")
            lines.append(b"X-Forwarded-For: " + peer.encode())
            out += first + b"\r\n" + b"\r\n".join(lines) + b"\r\n\r\n"
            data = data[end + 4:]
        return out, b""

    async def flood(self, n):
        stream = self.new_stream()
        await self.send(frame(1, stream.sid))
        kind, _ = await stream.answer
        if kind == 2:
            data = bytes(n)
            for i in range(0, n, CHUNK):
                await self.send(frame(4, stream.sid, data[i:i + CHUNK]))
            for _ in range(100):
                if stream.closed:
                    break
                await asyncio.sleep(0.05)
        emit("flood id=%d closed=%d" % (stream.sid, 1 if stream.closed_by_host else 0))
        await self.end_stream(stream, notify=True)

    async def open_many(self, n):
        streams = [self.new_stream() for _ in range(n)]
        for stream in streams:
            await self.send(frame(1, stream.sid))

    async def command(self, line):
        words = line.split()
        if not words:
            return
        verb = words[0]
        rest = line[len(verb):].strip()
        if verb == "next":
            self.modes.append(rest)
        elif verb == "identity":
            self.identity = (words[1], words[2])
        elif verb == "time":
            self.clock = int(words[1]) or None
        elif verb == "clock":
            await self.send(frame(7, 0, struct.pack(">q", int(words[1]))))
        elif verb == "clock12":
            await self.send(frame(7, 0, b"\x00" * 7))
        elif verb == "text":
            await self.send(rest)
        elif verb == "raw":
            await self.send(bytes.fromhex(rest))
        elif verb == "mute":
            self.muted = words[1] == "on"
        elif verb == "forwarded":
            self.forwarded = words[1] == "on"
        elif verb == "open":
            sid = int(words[1])
            if sid not in self.streams:
                self.new_stream(sid)
            await self.send(frame(1, sid))
        elif verb == "openmany":
            await self.open_many(int(words[1]))
        elif verb == "report":
            for stream in list(self.streams.values()):
                stream.report()
        elif verb == "closeall":
            for stream in list(self.streams.values()):
                await self.end_stream(stream, notify=True)
        elif verb == "flood":
            asyncio.ensure_future(self.flood(int(words[1])))
        elif verb == "freeze":
            self.muted = True
            if self.agent is not None:
                self.agent.transport.pause_reading()
        elif verb == "drop":
            if self.agent is not None:
                self.agent.transport.abort()
        emit("done " + verb)


async def read_commands(relay):
    loop = asyncio.get_event_loop()
    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
    while True:
        line = await reader.readline()
        if not line:
            return
        await relay.command(line.decode().strip())


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--public-port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--id", default="123456789")
    parser.add_argument("--url", default="")
    parser.add_argument("--stdin", action="store_true", help="read commands from standard input")
    args = parser.parse_args()
    relay = Relay(args)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    public = await asyncio.start_server(relay.public_client, "127.0.0.1", args.public_port)
    public_port = public.sockets[0].getsockname()[1]
    if not args.url:
        relay.identity = (args.id, "http://127.0.0.1:%d/" % public_port)
    agent = await websockets.serve(relay.agent_handler, "127.0.0.1", args.port, ssl=context,
                                   process_request=relay.process_request, max_size=None,
                                   ping_interval=None)
    emit("agent=%d" % agent.sockets[0].getsockname()[1])
    emit("public=%d" % public_port)
    if args.stdin:
        await read_commands(relay)
    else:
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
