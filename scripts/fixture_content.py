"""File contents and recycle-bin records that the fixture scripts write, derived from fixed
tags and times so that every run writes the same bytes."""

import hashlib, struct

EPOCH_1601 = 116444736000000000            # FILETIME of 1970-01-01 00:00 UTC


def text(tag, size):
    out, i = bytearray(), 0
    while len(out) < size:
        out += f"{tag}: line {i:05d}, kept for the recovery tests of this volume.\n".encode()
        i += 1
    return bytes(out[:size])


def noise(tag, size):
    out, i = bytearray(), 0
    while len(out) < size:
        out += hashlib.sha256(f"{tag}/{i}".encode()).digest()
        i += 1
    return bytes(out[:size])


def jpeg(tag, size):
    head = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    return head + noise(tag, size - len(head) - 2) + b"\xff\xd9"


def filetime(seconds):
    return EPOCH_1601 + seconds * 10_000_000


def recycle_info_v1(size, deleted, path):
    """Version 1 (up to Windows 8.1): the path in a fixed 520-byte field at byte 24."""
    name = path.encode("utf-16-le") + b"\0\0"
    return struct.pack("<qqQ", 1, size, filetime(deleted)) + name.ljust(520, b"\0")


def recycle_info_v2(size, deleted, path):
    """Version 2: the path's length in characters (with its terminator) at byte 24, the
    path from byte 28."""
    name = path.encode("utf-16-le") + b"\0\0"
    return struct.pack("<qqQI", 2, size, filetime(deleted), len(name) // 2) + name
