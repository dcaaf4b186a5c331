#!/usr/bin/python3
"""Writes the seed corpus of the ICMP reply fuzzer (ReplyFuzzer.cpp): one
file per kind of datagram a probe's socket meets, each behind the fuzzer's
20-byte call header.

    make_reply_seeds.py OUTDIR
"""

import os
import struct
import sys

RAW, EXPECT_FROM_DATAGRAM, FIX_CHECKSUM = 1, 2, 4
ME, HOST, ROUTER = bytes([10, 0, 0, 1]), bytes([10, 0, 0, 7]), bytes([10, 0, 0, 254])
IDENT, SEQ, SENT = 0x1234, 7, 0x00ABCDEF


def checksum(message):
    if len(message) % 2:
        message += b"\0"
    total = sum(struct.unpack("<%dH" % (len(message) // 2), message))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def icmp(kind, code, rest):
    body = bytes([kind, code]) + b"\0\0" + rest
    return body[:2] + struct.pack("<H", checksum(body)) + body[4:]


def echo(kind, ident=IDENT, seq=SEQ, sent=SENT):
    data = bytes(range(0x20, 0x40))
    return icmp(kind, 0, struct.pack("<HHI", ident, seq, 0) + struct.pack("<I", sent) + data)


def ip(payload, source, destination, ttl=57, options=b""):
    ihl = 5 + len(options) // 4
    return (bytes([0x40 | ihl, 0]) + struct.pack(">HHH", 4 * ihl + len(payload), 1, 0) +
            bytes([ttl, 1]) + b"\0\0" + source + destination + options + payload)


def call(flags, payload, source=HOST, destination=HOST, ttl=64, ident=IDENT, seq=SEQ, sent=SENT):
    return (bytes([flags]) + struct.pack("<HHI", ident, seq, sent) + destination + source +
            bytes([ttl & 0xFF]) + b"\0\0" + payload)


def error(kind, code, request_to):
    quoted = ip(echo(8)[:8], ME, request_to)
    return icmp(kind, code, b"\0\0\0\0" + quoted)


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        "raw_answer": call(RAW, ip(echo(0), HOST, ME)),
        "raw_answer_options": call(RAW, ip(echo(0), HOST, ME, options=b"\x01\x01\x01\x00")),
        "raw_own_request": call(RAW, ip(echo(8), ME, HOST)),
        "raw_other_host": call(RAW, ip(echo(0), ROUTER, ME), source=ROUTER),
        "raw_earlier_attempt": call(RAW, ip(echo(0, seq=SEQ - 1), HOST, ME)),
        "raw_unreachable": call(RAW, ip(error(3, 1, HOST), ROUTER, ME), source=ROUTER),
        "raw_time_exceeded": call(RAW, ip(error(11, 0, HOST), ROUTER, ME), source=ROUTER),
        "raw_not_icmp": call(RAW, ip(echo(0), HOST, ME)[:9] + b"\x11" + ip(echo(0), HOST, ME)[10:]),
        "raw_answer_derived": call(RAW | EXPECT_FROM_DATAGRAM | FIX_CHECKSUM, ip(echo(0, 9, 9, 99), HOST, ME)),
        "dgram_answer": call(0, echo(0)),
        "dgram_negative_ttl": call(0, echo(0), ttl=-1),
        "dgram_short": call(0, echo(0)[:12]),
        "dgram_parameter_problem": call(0, error(12, 0, HOST), source=ROUTER),
        "dgram_answer_derived": call(EXPECT_FROM_DATAGRAM | FIX_CHECKSUM, echo(0, 5, 5, 55)),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
