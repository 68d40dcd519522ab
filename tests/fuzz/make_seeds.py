#!/usr/bin/env python3
"""Writes the seed corpus in tests/fuzz/corpus: inputs in the layout of fuzz_input.h that reach
each reader's limits (the longest field a validator accepts, one byte more, and fields as long
as an answer may be). Run it again after changing that layout."""
import pathlib
import shutil

CORPUS = pathlib.Path(__file__).resolve().parent / "corpus"
MIB = 1 << 20


def field(text=b"", length=None, piece=b""):
    """A field: piece repeated to length, then text as the tail."""
    if length is None:
        length = 0
    # fuzz_input.h: its kStretch (0xA7) then any other byte makes a field up to 4 KiB long,
    # followed by the byte below it up to 64 KiB, followed by itself up to the cap
    scale = b"\x00" if length <= 320 else b"\xa7\x00" if length <= 4096 else \
        b"\xa7\xa6" if length <= 65536 else b"\xa7\xa7"
    assert len(piece) <= 64 and len(text) <= 64
    return scale + length.to_bytes(3, "big") + bytes([len(piece)]) + piece + \
        bytes([len(text)]) + text


def text_member(*args, **kwargs):
    return b"\x04" + field(*args, **kwargs)


MISSING = b"\x00"
KEY = b"kT3J5fWfIkLqz6iXq3c4cNQsAlm3RNWnq6tCx7wV7UA="
PEERS = text_member(b"https://peers.example/v1/peers")


def grant(endpoint):
    # members in the order the target adds them: endpoint, grant, peers, until
    return bytes([1 | 4]) + endpoint + text_member(b"g-1") + PEERS + text_member(b"2026-12-31")


SEEDS = {
    "service_answer_fuzz": {
        "endpoint-longest": grant(text_member(b":51820", 253, b"h")),
        "endpoint-one-more": grant(text_member(b":51820", 254, b"h")),
        "endpoint-30000-letters": grant(text_member(b":1", 30000, b"a")),
        "endpoint-answer-cap": grant(text_member(b":1", MIB - 2, b"a")),
        "exits-ids-16-and-17": bytes([0 | 4, 2]) + b"\x01" + MISSING + text_member(b"", 16, b"e")
        + MISSING + text_member(b"up") + b"\x01" + MISSING + text_member(b"", 17, b"e")
        + text_member(b"", MIB, b"n") + MISSING,
        "check-long-address": bytes([2 | 4]) + text_member(b"", 65536, b"203.0.113.9 ") + b"\x03\x01",
        "chat-long-reply": bytes([3 | 4]) + text_member(b"!", MIB - 1, b" \t word "),
        "grant-as-bytes": b"\x01" + b'{"endpoint":"h:1","grant":"g","peers":"https://p","until":"x"}',
    },
    "exchange_answer_fuzz": {
        "usable-with-longest-endpoint": b"\x01" + field(b"g-1") + field(b"2026-12-31")
        + field(b":51820", 253, b"h") + text_member(b"10.66.4.7/32") + text_member(b"10.66.0.1")
        + MISSING + text_member(KEY),
        "endpoint-one-more": b"\x01" + field(b"g-1") + field(b"2026-12-31")
        + field(b":51820", 254, b"h") + text_member(b"10.66.4.7/32") + text_member(b"10.66.0.1")
        + MISSING + text_member(KEY),
        "long-fields": b"\x01" + field(b"", MIB, b"g") + field(b"", 65536, b"u")
        + field(b":1", MIB - 2, b"a") + text_member(b"/32", 65536, b"10.66.")
        + text_member(b"", 16, b"9") + text_member(b"", 1453, b"A") + text_member(b"", 45, b"A"),
        "ciphertext-length": b"\x01" + field(b"g") + field(b"u") + field(b"h:1")
        + MISSING + MISSING + text_member(b"", 1452, b"A") + MISSING,
    },
    "place_fuzz": {
        "longest-endpoint": b"\x01\x00" + field(b"10.66.4.7/32") + field(KEY) + field(b"10.66.0.1")
        + field(b":51820", 253, b"h") + field(b"g") + field(b"2026-12-31"),
        "long-lines": b"\x01\x01" + field(b"/32", 65536, b"10.66.") + field(b"", MIB, b"k")
        + field(b"", 300, b"9") + field(b":1", MIB - 2, b"a") + field(b"", 65536, b"g")
        + field(b"", 300, b"u") + field(b"", 45, b"K"),
    },
    "book_fuzz": {
        "long-note-and-question": b"\x01\x07\x02" + b"\x01" + field(b"", MIB - 10, b"keys ")
        + b"\x00" + field(b"", 600, b"r") + field(b"?", 65536, b"where is my keys "),
    },
    "understand_fuzz": {
        "reminder-at-the-cut": b"\x01\x01" + field(b" at 5", 1190, b"x")
        + field(b"in an hour and a half", 1200, b" "),
        "note-answer-cap": b"\x01\x02" + field(b"", MIB, b"PIN 4321 ")
        + field(b"tomorrow", 65536, b"at seven thirty "),
        "question-long": b"\x01\x04" + field(b"?", 65536, b"passport ") + field(b"at 5"),
    },
    "base64_fuzz": {
        "ciphertext-length": b"\x01" + field(b"", 1452, b"QUFB"),
        "answer-cap": b"\x01" + field(b"==", MIB - 2, b"AAAA"),
    },
    "bead_fuzz": {
        "long-file": b"\x01" + field(b"\n", MIB - 1, b"book=cXVpbGw=\n"),
    },
}

if __name__ == "__main__":
    shutil.rmtree(CORPUS, ignore_errors=True)
    for target, seeds in SEEDS.items():
        folder = CORPUS / target
        folder.mkdir(parents=True)
        for name, data in seeds.items():
            (folder / name).write_bytes(data)
