#!/usr/bin/python3
"""Runs the built Linux host many times against small scripted WebSocket
servers on 127.0.0.1 and tallies how each notification ended, as the log
tells it and as the server saw it. A check of the notification's end under
real timing, beside the unit tests that force each order of the client's
threads.

    notification-ends.py --host build/linux/host/PelliportHost [--runs 500] [--only NAME ...]

Behaviours right after the opening handshake's answer:
  closes       closes its socket without reading anything
  close-frame  sends a close frame (1000, "bye") with the answer
  rsv          sends a frame with RSV1 set (a protocol error) with the answer
  reset        resets the connection
  ping         sends a ping with the answer, then reads
  text         sends a text frame with the answer, then reads
and the waits that must end (once each unless --runs is given):
  no-answer    accepts, never answers
  stops-reading  answers, floods pings and never reads (a message of 8 MiB)
  never-accepts  a listener whose queue is full
  port-70000   the port setting 70000 (nothing may reach 4464)
"""

import argparse
import base64
import collections
import fcntl
import hashlib
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import termios
import threading
import time
from pathlib import Path

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
NOT_DELIVERED = "[InformOrvanta.InformServer]ENotDelivered: "
REQUEST = {"domain": "kelmarq.example"}
# Larger than what the loopback's buffers take while the server does not read.
LARGE_REQUEST = {"command": "DO_VORANDTIMPORT", "URL": "https://vorandt.example/" + "u" * (8 << 20)}


def frame(request):
    payload = json.dumps(request, separators=(",", ":")).encode("utf-8")
    return struct.pack("<I", len(payload)) + payload


def server_frame(byte0, payload):
    assert len(payload) < 126
    return bytes([byte0, len(payload)]) + payload


def read_request(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = conn.recv(4096)
        if not piece:
            return None, data
        data += piece
    head, rest = data.split(b"\r\n\r\n", 1)
    return head.decode("latin-1"), rest


def answer(request):
    key = re.search(r"Sec-WebSocket-Key: (\S+)", request).group(1).encode("ascii")
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest()).decode("ascii")
    return ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            f"Sec-WebSocket-Accept: {accept}\r\n\r\n").encode("ascii")


def read_frames(conn, rest, limit=10.0):
    """The client's frames (byte 0, unmasked payload) until its end of stream."""
    conn.settimeout(limit)
    data, frames = rest, []
    try:
        while True:
            piece = conn.recv(65536)
            if not piece:
                break
            data += piece
    except (ConnectionResetError, socket.timeout, OSError):
        pass
    while len(data) >= 2:
        byte0, length = data[0], data[1] & 0x7F
        at = 2
        if length == 126:
            length, at = struct.unpack(">H", data[2:4])[0], 4
        elif length == 127:
            length, at = struct.unpack(">Q", data[2:10])[0], 10
        key, at = data[at:at + 4], at + 4
        if len(data) < at + length:
            break
        payload = bytes(b ^ key[i % 4] for i, b in enumerate(data[at:at + length]))
        frames.append((byte0, payload))
        data = data[at + length:]
    return frames


def behave(name, conn, seen):
    request, rest = read_request(conn)
    if request is None:
        seen["read"] = "no request"
        return
    if name == "closes":
        conn.sendall(answer(request))
        # What had arrived unread when the server closed: then its system
        # resets the connection at once instead of ending the stream.
        unread = struct.unpack("i", fcntl.ioctl(conn.fileno(), termios.FIONREAD, b"\0\0\0\0"))[0] + len(rest)
        seen["read"] = "nothing, closed with the message unread" if unread else "nothing, closed before the message"
        conn.close()
    elif name == "reset":
        conn.sendall(answer(request))
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        seen["read"] = "nothing"
        conn.close()
    elif name == "no-answer":
        read_frames(conn, rest)
        seen["read"] = "request only"
    elif name == "stops-reading":
        conn.sendall(answer(request))
        conn.settimeout(10)
        pings = server_frame(0x89, b"p" * 125) * 512
        try:
            while time.monotonic() < seen["accepted"] + 12:
                conn.sendall(pings)
        except OSError:
            # The client has closed: how long it held the connection.
            seen["held"] = time.monotonic() - seen["accepted"]
        seen["read"] = "nothing"
    else:
        extra = {"close-frame": server_frame(0x88, b"\x03\xe8bye"), "rsv": server_frame(0xC1, b"x"),
                 "ping": server_frame(0x89, b"are you there"), "text": server_frame(0x81, b"hello")}[name]
        conn.sendall(answer(request) + extra)
        frames = read_frames(conn, rest)
        seen["frames"] = [f[0] for f in frames]
        seen["pong"] = bool(frames) and frames[0] == (0x8A, b"are you there")
        seen["text"] = any(f[0] == 0x81 for f in frames)


class Server:
    def __init__(self, name, backlog=16):
        self.name = name
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(backlog)
        self.port = self.listener.getsockname()[1]
        self.seen = []
        self.fillers = []

    def serve_one(self):
        seen = {"start": time.monotonic()}
        self.seen.append(seen)
        self.listener.settimeout(30)
        try:
            conn, _ = self.listener.accept()
        except socket.timeout:
            seen["read"] = "no connection"
            return
        seen["accepted"] = time.monotonic()
        with conn:
            try:
                behave(self.name, conn, seen)
            except OSError as error:
                seen["error"] = str(error)

    def fill_queue(self):
        """Connects until a connect is left waiting: the queue is full."""
        for _ in range(16):
            filler = socket.socket()
            filler.setblocking(False)
            try:
                filler.connect(("127.0.0.1", self.port))
            except BlockingIOError:
                pass
            self.fillers.append(filler)
            time.sleep(0.05)
            if filler.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR) == 0:
                try:
                    filler.getpeername()
                    continue
                except OSError:
                    return


def run_host(host, folder, port, request):
    config, data, temp = folder / "config", folder / "data", folder / "tmp"
    setting = config / "Kelmarq" / "Orvanta" / "WebSocketPort"
    setting.parent.mkdir(parents=True, exist_ok=True)
    setting.write_text(f"{port}\n", encoding="ascii")
    (data / "Orvanta").mkdir(parents=True, exist_ok=True)
    temp.mkdir(exist_ok=True)
    log_file = data / "Orvanta" / "PelliportLog.txt"
    if log_file.exists():
        log_file.unlink()
    environment = {"PATH": "/usr/bin:/bin", "HOME": str(folder), "XDG_CONFIG_HOME": str(config),
                   "XDG_DATA_HOME": str(data), "TMPDIR": str(temp), "LC_ALL": "C.UTF-8"}
    start = time.monotonic()
    result = subprocess.run([host], input=frame(request), env=environment, capture_output=True, timeout=120)
    took = time.monotonic() - start
    log = log_file.read_bytes().decode("utf-8", "replace")
    reasons = [line.split(NOT_DELIVERED, 1)[1] for line in log.splitlines() if NOT_DELIVERED in line]
    return result, reasons, took, log


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", required=True)
    parser.add_argument("--runs", type=int, default=500)
    parser.add_argument("--bound-runs", type=int, default=3)
    parser.add_argument("--only", nargs="*")
    options = parser.parse_args()
    behaviours = ["closes", "close-frame", "rsv", "reset", "ping", "text"]
    bounds = ["no-answer", "stops-reading", "never-accepts", "port-70000"]
    names = options.only or behaviours + bounds
    root = Path(tempfile.mkdtemp(prefix="pelliport-ends-"))
    failures = 0
    try:
        for name in names:
            runs = options.runs if name in behaviours else options.bound_runs
            server_tally = collections.Counter()
            longest = 0.0
            held = 0.0
            for i in range(runs):
                server = Server(name, backlog=1 if name == "never-accepts" else 16)
                low16 = None
                if name == "never-accepts":
                    server.fill_queue()
                    port = server.port
                elif name == "port-70000":
                    try:
                        low16 = socket.socket()
                        low16.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
                        low16.bind(("127.0.0.1", 70000 & 0xFFFF))
                        low16.listen(4)
                        low16.settimeout(0.2)
                    except OSError:
                        low16 = None
                    port = 70000
                else:
                    port = server.port
                thread = None
                if name not in ("never-accepts", "port-70000"):
                    thread = threading.Thread(target=server.serve_one, daemon=True)
                    thread.start()
                request = LARGE_REQUEST if name == "stops-reading" else REQUEST
                result, reasons, took, log = run_host(options.host, root, port, request)
                if thread:
                    thread.join(30)
                longest = max(longest, took)
                reason = reasons[0] if reasons else "sent"
                reason = re.sub(r"\d+ ms", "N ms", reason) if name in bounds else reason
                if name == "port-70000" and low16 is not None:
                    try:
                        low16.accept()
                        server_tally[f"port 4464 reached; log: {reason}"] += 1
                    except socket.timeout:
                        server_tally[f"port 4464 not reached; log: {reason}"] += 1
                    low16.close()
                if name == "never-accepts":
                    server_tally[f"listener's queue full; log: {reason}"] += 1
                for seen in server.seen:
                    held = max(held, seen.get("held", 0.0))
                    if name in ("ping", "text", "close-frame", "rsv"):
                        saw = "server read frames: " + (" ".join(f"{b:#x}" for b in seen.get("frames", [])) or "none")
                    else:
                        saw = "server read " + seen.get("read", "?")
                    server_tally[f"{saw}; log: {reason}"] += 1
                bad = (reason == "sent" and name in ("closes", "reset", "close-frame", "rsv")) or \
                      ("Socket is closed" in reason) or (name == "reset" and not reason.startswith("Connection reset")) or \
                      (name in ("ping", "text") and reason != "sent") or took > 9.0
                if bad:
                    failures += 1
                    print(f"  {name} run {i}: {reason!r}, {took:.2f} s", file=sys.stderr)
                for filler in server.fillers:
                    filler.close()
                server.listener.close()
            print(f"{name}: {runs} runs, longest host run {longest:.2f} s" +
                  (f", longest connection as the server saw it {held:.2f} s" if held else ""))
            for what, count in server_tally.most_common():
                print(f"  {count:4d}  {what}")
            sys.stdout.flush()
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print(f"runs against the expectation: {failures}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
