#!/usr/bin/env python3
"""encoder-sim against a client of our own, in the lab, byte for byte.

The client (tests/e2e/client.py) runs in the configurator's namespace at
192.168.0.10; the simulator is the device at 192.168.0.50. A second lab runs
the same conversation under tshark, an independent decoder of the protocol.
"""

import os
import re
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import lab as labmod  # noqa: E402

DEVICE = "192.168.0.50"
MAC = bytes.fromhex("00A0C4123456")
NAME = b"KT40 Absolute Rotary Encoder"
SIM_OPTIONS = ["--product-code", "20", "--revision", "1.10", "--serial", "0A0B0C0D",
               "--name", NAME.decode(), "--mac", "00:A0:C4:12:34:56", "--vendor", "0",
               "--device-type", "34", "--identity-status", "0", "--identity-state", "3"]
CONTEXT = b"Morvanta"

LIST_IDENTITY = bytes([0x63]) + bytes(23)
REGISTER_SESSION = bytes([0x65, 0x00, 0x04]) + bytes(21) + bytes([0x01, 0x00, 0x00, 0x00])


def header(cmd, length, handle=bytes(4), status=0, context=bytes(8)):
    return struct.pack("<HH", cmd, length) + handle + struct.pack("<I", status) + context + bytes(4)


def send_rr(handle, service, path, data=b""):
    """An unconnected explicit request: path is (class, instance[, attribute])."""
    segs = b""
    for seg, v in zip((0x20, 0x24, 0x30), path):
        segs += bytes([seg, v])
    mr = bytes([service, len(segs) // 2]) + segs + data
    body = bytes(4) + bytes([0x00, 0x04]) + struct.pack("<HHHHH", 2, 0, 0, 0xB2, len(mr)) + mr
    return header(0x6F, len(body), handle, context=CONTEXT) + body


def rr_reply(handle, service, status, data=b""):
    """The reply we expect: same session and context, the MR reply in item 2."""
    mr = bytes([service | 0x80, 0, status, 0]) + data
    body = bytes(4) + bytes(2) + struct.pack("<HHHHH", 2, 0, 0, 0xB2, len(mr)) + mr
    return header(0x6F, len(body), handle, context=CONTEXT) + body


def ip_config(ip, mask, gw):
    def le(a):
        return bytes(reversed([int(x) for x in a.split(".")]))
    return le(ip) + le(mask) + le(gw) + bytes(10)


def identity_reply(addr):
    item = (struct.pack("<H", 1) + struct.pack(">HH", 2, 44818) + bytes(int(x) for x in addr.split("."))
            + bytes(8) + struct.pack("<HHH", 0, 34, 20) + bytes([1, 10]) + struct.pack("<H", 0)
            + bytes.fromhex("0A0B0C0D") + bytes([len(NAME)]) + NAME + bytes([3]))
    body = struct.pack("<HHH", 1, 0x0C, len(item)) + item
    return header(0x63, len(body)) + body


PARAMS = bytes.fromhex("0101E80300000F1F")

# (case, service, path, request data, general status, reply data; None: only
# its length is fixed). In this order: each Get sees the Sets before it.
REQUESTS = [
    ("get MAC", 0x0E, (0xF6, 1, 3), b"", 0x00, MAC),
    ("set params", 0x10, (4, 102, 3), PARAMS, 0x00, b""),
    ("get params", 0x0E, (4, 102, 3), b"", 0x00, PARAMS),
    ("set params invalid direction", 0x10, (4, 102, 3), bytes.fromhex("0201E80300000F1F"), 0x09, b""),
    ("set params 7 bytes", 0x10, (4, 102, 3), PARAMS[:7], 0x13, b""),
    ("set params 9 bytes", 0x10, (4, 102, 3), PARAMS + b"\x00", 0x15, b""),
    ("params unchanged by refusals", 0x0E, (4, 102, 3), b"", 0x00, PARAMS),
    ("save", 0x16, (0x23, 0), b"", 0x00, b""),
    ("get position", 0x0E, (0x23, 1, 10), b"", 0x00, None),
    ("get velocity", 0x0E, (0x23, 1, 24), b"", 0x00, None),
    ("get IP configuration", 0x0E, (0xF5, 1, 5), b"", 0x00,
     ip_config(DEVICE, "255.255.255.0", "192.168.0.1")),
    ("set IP configuration", 0x10, (0xF5, 1, 5),
     ip_config("192.168.0.60", "255.255.255.0", "192.168.0.1"), 0x00, b""),
    # The new configuration takes effect at the next power-up.
    ("IP configuration in use unchanged", 0x0E, (0xF5, 1, 5), b"", 0x00,
     ip_config(DEVICE, "255.255.255.0", "192.168.0.1")),
    ("set IP non-contiguous mask", 0x10, (0xF5, 1, 5),
     ip_config("192.168.0.60", "255.0.255.0", "192.168.0.1"), 0x09, b""),
    ("switch to Modbus/TCP", 0x10, (0xF5, 1, 5), bytes(4) + b"\xAA" * 4 + bytes(14), 0x00, b""),
    ("switch to EtherNet/IP", 0x10, (0xF5, 1, 5), bytes(4) + b"\xBB" * 4 + bytes(14), 0x00, b""),
]


class Conversation:
    """One client connection with a registered session."""

    def __init__(self, client):
        self.c = client
        self.sid = client.open(DEVICE)
        self.reg = client.exchange(self.sid, REGISTER_SESSION)
        self.handle = self.reg[4:8] if self.reg else None

    def request(self, service, path, data=b""):
        return self.c.exchange(self.sid, send_rr(self.handle, service, path, data))


def whole_conversation(client):
    """Everything the tests below check, once, for the capture."""
    client.udp("192.168.0.255", LIST_IDENTITY, wait=3.0, until=1)
    conv = Conversation(client)
    client.exchange(conv.sid, LIST_IDENTITY)
    for _, service, path, data, _, _ in REQUESTS:
        conv.request(service, path, data)
    bad = bytes(a ^ 0x5A for a in conv.handle)
    client.exchange(conv.sid, send_rr(bad, 0x0E, (0xF6, 1, 3)))
    conv.request(0x0E, (0xF6, 1, 3))
    client.close_socket(conv.sid)


class SimProtocol(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lab = labmod.Lab(devices=1, sim_options=SIM_OPTIONS, state=False).__enter__()
        cls.client = cls.lab.client()

    @classmethod
    def tearDownClass(cls):
        cls.lab.__exit__(None, None, None)

    def test_list_identity_over_udp_broadcast_and_tcp(self):
        replies = self.client.udp("192.168.0.255", LIST_IDENTITY, wait=3.0, until=1)
        self.assertEqual(len(replies), 1, replies)
        src, port, data = replies[0]
        self.assertEqual((src, port), (DEVICE, 44818))
        self.assertEqual(data.hex(), identity_reply(DEVICE).hex())

        sid = self.client.open(DEVICE)
        self.assertEqual(self.client.exchange(sid, LIST_IDENTITY).hex(), identity_reply(DEVICE).hex())
        self.client.close_socket(sid)

    def test_register_session_then_each_object(self):
        conv = Conversation(self.client)
        self.assertIsNotNone(conv.reg, "no RegisterSession reply")
        self.assertEqual(len(conv.reg), 28)
        self.assertNotEqual(conv.handle, bytes(4))
        self.assertEqual(conv.reg.hex(), (header(0x65, 4, conv.handle) + bytes([1, 0, 0, 0])).hex())
        for case, service, path, data, status, reply_data in REQUESTS:
            with self.subTest(case):
                got = conv.request(service, path, data)
                self.assertIsNotNone(got, "no reply")
                if reply_data is None:
                    self.assertEqual(len(got), 48)
                    self.assertEqual(got[:44].hex(), rr_reply(conv.handle, service, status, got[44:]).hex()[:88])
                else:
                    self.assertEqual(got.hex(), rr_reply(conv.handle, service, status, reply_data).hex())
        self.client.close_socket(conv.sid)

    def test_unknown_session_gets_header_only_reply_and_connection_stays(self):
        conv = Conversation(self.client)
        bad = bytes(a ^ 0x5A for a in conv.handle)
        got = self.client.exchange(conv.sid, send_rr(bad, 0x0E, (0xF6, 1, 3)))
        self.assertIsNotNone(got, "no reply to an unknown session")
        self.assertEqual(got.hex(), header(0x6F, 0, bad, status=0x64, context=CONTEXT).hex())
        self.assertTrue(self.client.alive(conv.sid))
        self.assertEqual(conv.request(0x0E, (0xF6, 1, 3)).hex(), rr_reply(conv.handle, 0x0E, 0, MAC).hex())
        self.client.close_socket(conv.sid)


class CaptureDecodes(unittest.TestCase):
    """tshark, listening in the configurator's namespace, decodes every frame."""

    def test_tshark_decodes_the_conversation_cleanly(self):
        with labmod.Lab(devices=1, sim_options=SIM_OPTIONS, state=False) as lab:
            # UDP pair, TCP ListIdentity pair, RegisterSession pair, the table,
            # the unknown-session pair and the request after it.
            frames = 2 * (3 + len(REQUESTS) + 2)
            with lab.capture("eth0", "port 44818") as cap, lab.client() as client:
                whole_conversation(client)
                cap.wait_frames(frames)
            detail = cap.read("-V")
            expert = cap.read("-q", "-z", "expert")
            summary = cap.read()
            self.assertIn("EtherNet/IP (Industrial Protocol)", detail)
            self.assertIn("Common Industrial Protocol", detail)
            # Every request and reply of the conversation, and nothing else.
            enip_frames = cap.read("-Y", "enip", "-T", "fields", "-e", "enip.command").split()
            self.assertEqual(len(enip_frames), frames, summary)
            self.assertEqual(len(cap.read("-Y", "cip").splitlines()), 2 * (len(REQUESTS) + 1) + 1, summary)
            self.assertNotIn("Malformed", detail)
            bad = [line for line in expert.splitlines()
                   if re.search(r"\b(Warning|Error)\b", line)]
            self.assertEqual(bad, [], expert)


if __name__ == "__main__":
    labmod.main()
