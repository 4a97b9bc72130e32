#!/usr/bin/env python3
"""Writes the seed corpora (corpus/<target>/*.hex) from real frames.

The replies come from encoder-sim bound to 127.0.0.1 (loopback only), asked
with the configurator's own requests; the stream seeds replay whole sessions
in the operation encoding of fuzz_stream_dispatch.cpp, whole and cut into
pieces. Run again after the device's answers change:

    tests/fuzz/make_seeds.py build/bin/encoder-sim
"""

import os
import shutil
import socket
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CTX = b"Morvanta"


def header(cmd, length, session=b"\0\0\0\0", ctx=bytes(8)):
    return struct.pack("<HH", cmd, length) + session + bytes(4) + ctx + bytes(4)


def list_identity():
    return header(0x63, 0)


def register_session():
    return header(0x65, 4) + struct.pack("<HH", 1, 0)


def rr(session, service, cls, inst, attr=None, data=b""):
    path = bytes([0x20, cls, 0x24, inst]) + (bytes([0x30, attr]) if attr is not None else b"")
    mr = bytes([service, len(path) // 2]) + path + data
    body = struct.pack("<IHH", 0, 0, 2) + struct.pack("<HH", 0, 0) + struct.pack("<HH", 0xB2, len(mr)) + mr
    return header(0x6F, len(body), session, CTX) + body


def read_frame(sock):
    buf = b""
    while len(buf) < 24:
        buf += sock.recv(24 - len(buf))
    length = struct.unpack_from("<H", buf, 2)[0]
    while len(buf) < 24 + length:
        buf += sock.recv(24 + length - len(buf))
    return buf


def write(target, name, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name + ".hex"), "w") as f:
        f.write("# %s\n" % name)
        for i in range(0, len(data), 16):
            f.write(data[i:i + 16].hex(" ") + "\n")


def dhcp_request(mac, options, ciaddr=b"\0\0\0\0", cookie=True):
    """A client's BOOTP/DHCP request: the fixed part, the cookie, options."""
    fixed = bytes([1, 1, 6, 0]) + b"\xde\xad\xbe\xef" + bytes(4) + ciaddr + bytes(12)
    fixed += mac + bytes(10) + bytes(64 + 128)
    return fixed + (b"\x63\x82\x53\x63" + options if cookie else bytes(64))


def dhcp_seeds():
    planned = bytes.fromhex("0050c2123456")
    other = bytes.fromhex("0050c2999999")
    write("dhcp", "discover", dhcp_request(planned, bytes([53, 1, 1, 60, 4]) + b"KT40" + bytes([55, 2, 1, 3, 255])))
    write("dhcp", "request-selecting", dhcp_request(
        planned, bytes([53, 1, 3, 54, 4, 192, 168, 77, 1, 50, 4, 192, 168, 77, 101, 255])))
    write("dhcp", "request-renewing", dhcp_request(planned, bytes([53, 1, 3, 255]), bytes([192, 168, 77, 101])))
    write("dhcp", "discover-stranger", dhcp_request(other, bytes([53, 1, 1, 255])))
    write("dhcp", "bootp", dhcp_request(planned, b"", cookie=False))
    write("dhcp", "overload", dhcp_request(planned, bytes([53, 1, 1, 52, 1, 3, 255])))
    # An overload option inside the overloaded file field itself.
    nested = bytearray(dhcp_request(planned, bytes([53, 1, 1, 52, 1, 1, 255])))
    nested[108:113] = bytes([52, 1, 2, 60, 0])
    write("dhcp", "overload-nested", bytes(nested))


# Operations of the stream target.
def op_send(kind, extra=b""):
    return bytes([0, kind]) + extra


def op_chunk(data):
    out = b""
    while data:
        piece, data = data[:200], data[200:]
        out += bytes([1, len(piece)]) + piece
    return out


def op_time(ms):
    return bytes([2]) + struct.pack("<H", ms)


OP_END = bytes([3])


def main():
    sim = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "..", "build", "bin", "encoder-sim")
    p = subprocess.Popen([sim, "--bind", "127.0.0.1", "--port", "0", "--time-step", "10", "--reset-delay", "0"],
                         stdout=subprocess.PIPE, text=True)
    port = None
    for line in p.stdout:
        if line.startswith("port "):
            port = int(line.split()[1])
        if line.strip() == "listening":
            break
    try:
        s = socket.create_connection(("127.0.0.1", port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)

        def ask(frame):
            s.sendall(frame)
            return read_frame(s)

        ident = ask(list_identity())
        reg = ask(register_session())
        sess = reg[4:8]
        mac = ask(rr(sess, 0x0E, 0xF6, 1, 3))
        params = ask(rr(sess, 0x0E, 4, 102, 3))
        pos = ask(rr(sess, 0x0E, 0x23, 1, 10))
        vel = ask(rr(sess, 0x0E, 0x23, 1, 24))
        setp = ask(rr(sess, 0x10, 4, 102, 3, bytes.fromhex("0101e80300000f1f")))
        save = ask(rr(sess, 0x16, 0x23, 0))
        badset = ask(rr(sess, 0x10, 4, 102, 3, bytes.fromhex("0202e80300000f1f")))
        ipset = ask(rr(sess, 0x10, 0xF5, 1, 5, bytes([192, 168, 0, 10, 255, 255, 255, 0, 192, 168, 0, 1]) + bytes(10)))
        switch = ask(rr(sess, 0x10, 0xF5, 1, 5, bytes(4) + b"\xaa" * 4 + bytes(14)))
        unknown = ask(rr(b"\x99\x99\x99\x99", 0x0E, 0xF6, 1, 3))
        refusedget = ask(rr(sess, 0x0E, 0xF6, 1, 99))
        control = ask(rr(sess, 0x0E, 0xF5, 1, 3))
        counters = ask(rr(sess, 0x0E, 0xF6, 1, 4))
        setcontrol = ask(rr(sess, 0x10, 0xF5, 1, 3, bytes(4)))
        reset = ask(rr(sess, 0x05, 0x01, 1, None, b"\x00"))  # last: the device restarts
        s.close()
        # The scan's datagram, over UDP.
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.settimeout(5)
        u.sendto(list_identity(), ("127.0.0.1", port))
        datagram = u.recv(8192)
        u.close()
    finally:
        p.terminate()
        p.wait(10)

    shutil.rmtree(os.path.join(HERE, "corpus"), ignore_errors=True)
    dhcp_seeds()
    write("identity", "kt40", ident)
    write("identity", "short-name-cut", ident[:70])
    write("identity", "name-length-255", ident[:62] + b"\xff" + ident[63:])
    write("scan_datagram", "kt40", datagram)
    write("scan_datagram", "name-length-255", datagram[:62] + b"\xff" + datagram[63:])
    write("scan_datagram", "item-type-wrong", datagram[:26] + b"\x0d" + datagram[27:])
    write("parameters", "initial", params[44:52])
    write("parameters", "ccw-scaled", bytes.fromhex("0101e80300000f1f"))
    write("parameters", "bad-direction", bytes.fromhex("0201e80300000f1f"))
    for name, f in [("mac", mac), ("position", pos), ("velocity", vel), ("params", params),
                    ("refused", refusedget), ("unknown-session", unknown), ("mac-short", mac[:48])]:
        write("values", name, f)

    # Whole sessions, in order, as one chunk per reply.
    session = (op_send(0) + op_chunk(ident) + op_chunk(reg) + op_send(1) + op_chunk(mac) +
               op_send(2) + op_chunk(params) + op_send(3) + op_chunk(pos) + op_send(4) + op_chunk(vel) +
               op_send(5) + op_chunk(setp) + op_chunk(save) + op_send(5) + op_chunk(badset) +
               op_send(6, b"\x00") + op_chunk(ipset) + op_send(6, b"\xaa") + op_chunk(switch) +
               op_send(1) + op_chunk(unknown) + op_send(1) + op_chunk(refusedget))
    write("stream_dispatch", "session", session)
    # The same replies all in one chunk, and one byte at a time.
    stream = ident + reg + mac
    write("stream_dispatch", "coalesced", op_send(0) + op_chunk(stream) + op_send(2) + op_chunk(params))
    write("stream_dispatch", "drip", op_send(0) + b"".join(bytes([1, 1, b]) for b in stream))
    # Polling with a parameter read in between, answers late and out of wait.
    poll = (op_send(3) + op_send(2) + op_chunk(pos) + op_time(1500) + op_chunk(params) + op_send(4) +
            op_chunk(vel) + OP_END + op_send(3) + op_chunk(pos))
    write("stream_dispatch", "poll-late", poll)
    # A Length past the limit: the error road, then a new connection.
    write("stream_dispatch", "absurd-length",
          op_send(0) + op_chunk(ident[:2] + b"\xff\xff" + ident[4:]) + op_chunk(ident) + OP_END +
          op_send(0) + op_chunk(ident))
    # Generic reads and writes, a reset, a refusal and a reply too short for its status.
    def path(cls, inst, attr):
        return struct.pack("<HHH", cls, inst, attr)
    generic = (op_send(0) + op_chunk(ident) + op_chunk(reg) + op_send(1) + op_chunk(mac) +
               op_send(10, path(0xF5, 1, 3)) + op_chunk(control) +
               op_send(10, path(0xF6, 1, 4)) + op_chunk(counters) +
               op_send(11, path(0xF5, 1, 3) + bytes([4]) + bytes(4)) + op_chunk(setcontrol) +
               op_send(10, path(0xF6, 1, 99)) + op_chunk(refusedget) +
               op_send(10, path(0x0100, 1, 3)) + op_chunk(mac[:43]) +
               op_send(12, b"\x00") + op_chunk(reset))
    write("stream_dispatch", "generic", generic)
    write("stream_dispatch", "reset-mid-frame", op_send(0) + op_chunk(ident[:len(ident) // 2]) + OP_END +
          op_send(0) + op_chunk(ident))


if __name__ == "__main__":
    main()
