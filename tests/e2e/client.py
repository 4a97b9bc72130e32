#!/usr/bin/env python3
"""A socket agent run inside the lab's configurator namespace.

The test process stays in the machine's own namespace and drives this agent
over stdin/stdout, one JSON object per line each way, so that every packet
starts inside the lab. Requests:

  {"op": "udp", "dst": "192.168.0.255", "hex": "...", "wait": 3.0, "bind": null}
      -> {"replies": [{"from": addr, "port": n, "hex": "..."}]}  (broadcast allowed)
  {"op": "open", "dst": "192.168.0.50", "port": 44818} -> {"id": n}
  {"op": "send", "id": n, "hex": "..."}               -> {"sent": bytes}
  {"op": "frame", "id": n, "timeout": 2.0}
      -> {"hex": "..."} one encapsulation frame (header + Length bytes),
         or {"closed": true, "hex": partial} or {"timeout": true, "hex": partial}
  {"op": "alive", "id": n}  -> {"open": bool}  (false once the peer has closed)
  {"op": "close", "id": n}  -> {}
Every answer also carries "ok": true, or "ok": false and "error".
"""

import json
import select
import socket
import struct
import sys
import time

socks = {}
buffers = {}


def recv_frame(sid, timeout):
    s = socks[sid]
    buf = buffers[sid]
    deadline = time.monotonic() + timeout
    while True:
        if len(buf) >= 24:
            need = 24 + struct.unpack_from("<H", buf, 2)[0]
            if len(buf) >= need:
                frame, buffers[sid] = buf[:need], buf[need:]
                return {"hex": frame.hex()}
        left = deadline - time.monotonic()
        if left <= 0:
            return {"timeout": True, "hex": buf.hex()}
        r, _, _ = select.select([s], [], [], left)
        if not r:
            continue
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            return {"closed": True, "hex": buf.hex()}
        buf += chunk
        buffers[sid] = buf


def handle(req):
    op = req["op"]
    if op == "udp":
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        if req.get("bind"):
            u.bind((req["bind"], 0))
        u.sendto(bytes.fromhex(req["hex"]), (req["dst"], req.get("port", 44818)))
        replies = []
        deadline = time.monotonic() + req.get("wait", 3.0)
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or (req.get("until") and len(replies) >= req["until"]):
                break
            r, _, _ = select.select([u], [], [], left)
            if r:
                data, (addr, port) = u.recvfrom(65536)
                replies.append({"from": addr, "port": port, "hex": data.hex()})
        u.close()
        return {"replies": replies}
    if op == "open":
        s = socket.create_connection((req["dst"], req.get("port", 44818)), timeout=5)
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        s.setblocking(True)
        s.settimeout(None)
        sid = len(socks) + 1
        socks[sid] = s
        buffers[sid] = b""
        return {"id": sid}
    if op == "send":
        data = bytes.fromhex(req["hex"])
        socks[req["id"]].sendall(data)
        return {"sent": len(data)}
    if op == "frame":
        return recv_frame(req["id"], req.get("timeout", 2.0))
    if op == "alive":
        s = socks[req["id"]]
        r, _, _ = select.select([s], [], [], req.get("timeout", 0.2))
        if not r:
            return {"open": True}
        try:
            data = s.recv(65536, socket.MSG_PEEK)
        except ConnectionResetError:
            return {"open": False}
        return {"open": bool(data)}
    if op == "close":
        socks.pop(req["id"]).close()
        return {}
    raise ValueError("unknown op " + op)


def main():
    for line in sys.stdin:
        if not line.strip():
            continue
        try:
            answer = handle(json.loads(line))
            answer["ok"] = True
        except Exception as e:  # reported to the test, which fails with it
            answer = {"ok": False, "error": "%s: %s" % (type(e).__name__, e)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
