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


# The server's readers (grant_token_fuzz, grant_request_fuzz, exchange_request_fuzz,
# server_config_fuzz): their fuzz targets sign tokens themselves around the claims given here.
ID = b"0123456789abcdef0123456789abcdef"


def claims(exit=b"home", id=ID, key=KEY, until=b"2026-12-31"):
    """A token built from claims (signed_grants.h), members in the order exit, id, key, until."""
    return b"\x02" + b"".join(text_member(m) if len(m) <= 64 else text_member(b"", len(m), m[:1])
                             for m in (exit, id, key, until))


def id_for_payload(size):
    """An id that makes the signed payload {"exit":"home","id":...,"key":...,"until":...} size bytes."""
    rest = len(b'{"exit":"home","id":"","key":"' + KEY + b'","until":"2026-12-31"}')
    return b"i" * (size - rest)


def body_field(text):
    """A raw body longer than a field's 64-byte tail: its first 64 bytes as a piece said once."""
    return field(text[64:], min(len(text), 64), text[:64]) if len(text) > 64 else field(text)


NO_PADDING = field()


PAYLOAD = len(b'{"exit":"home","id":"' + ID + b'","key":"' + KEY + b'","until":"2026-12-31"}')
# {"grant":token,"kem":kem}: a token is base64 of the payload, a dot, base64 of 64 bytes
EXCHANGE_BODY = len(b'{"grant":"","kem":""}') + 4 * -(-PAYLOAD // 3) + 1 + 88 + 4 * -(-1184 // 3)


def exchange(release, token, kem_bytes, padding=NO_PADDING):
    # built body: grant present, token, kem present, kem as base64 of bytes, no other member
    return bytes([release, 1, 1]) + token + b"\x01\x02" + field(b"", kem_bytes, b"k") + MISSING + padding


def setting(name, value):
    return bytes([next(c for c in range(40, 256) if c % len(SETTINGS) == SETTINGS.index(name))]) + value


def table(name):
    return bytes([TABLES.index(name)])


def quoted_value(text=b"", length=None, piece=b""):
    return b"\x04" + field(text, length, piece)


TABLES = ["[service]", "[exit]", "[service.chat]", "[[service.exit]]", "[other]"]
SETTINGS = ["listen", "certificate", "key", "proxies", "signing_key", "database", "postgresql",
            "postgresql_file", "accounts", "daily_grants", "exit_authority", "chat", "exit", "url",
            "model", "id", "name", "country", "endpoint", "peers", "health", "egress", "peers_path",
            "service_public_key", "wireguard_key", "wireguard_port", "interface", "outside", "state",
            "max_peers", "other"]


def config(*lines):
    return b"\x01" + bytes([len(lines)]) + b"".join(lines)


SERVICE = [table("[service]"), setting("listen", quoted_value(b"127.0.0.1:8443")),
           setting("signing_key", quoted_value(b"/s/signing.key")),
           setting("database", quoted_value(b"/s/service.db")),
           table("[[service.exit]]"), setting("id", quoted_value(b"home")),
           setting("endpoint", quoted_value(b"vpn.example.org:51820")),
           setting("peers", quoted_value(b"https://vpn.example.org:8444/v1/peers")),
           setting("egress", b"\x03\x01" + field(b"203.0.113.5"))]


def exit_part(interface=quoted_value(b"quillmere")):
    return [table("[exit]"), setting("id", quoted_value(b"home")),
            setting("listen", quoted_value(b"0.0.0.0:8444")),
            setting("certificate", quoted_value(b"/c.pem")), setting("key", quoted_value(b"/k.pem")),
            setting("service_public_key", quoted_value(KEY)),
            setting("wireguard_key", quoted_value(b"/s/wireguard.key")),
            setting("interface", interface),
            setting("outside", quoted_value(b"eth0")), setting("state", quoted_value(b"/s/exit")),
            setting("max_peers", b"\x01" + (65000).to_bytes(8, "big") + b"\x00")]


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
    "grant_token_fuzz": {
        "taken": claims() + b"\x01",
        "other-exit": claims(exit=b"away") + b"\x01",
        "expired": claims(until=b"2026-12-13") + b"\x01",
        "not-a-day": claims(until=b"2026-12-3x") + b"\x01",
        "key-not-usable": claims(key=KEY[:43] + b"!") + b"\x01",
        "longest-token": claims(id=id_for_payload(3003)) + b"\x01",
        "token-one-past": claims(id=id_for_payload(3004)) + b"\x01",
        "payload-not-an-object": b"\x01" + field(b'["home"]') + b"\x01",
        "unsigned-at-cap": b"\x00" + field(b".AAAA", 4091, b"eyJ") + b"\x01",
        "unsigned-one-past": b"\x00" + field(b".AAAA", 4092, b"eyJ") + b"\x01",
        "other-signer": claims() + b"\x00" + field(KEY),
    },
    "grant_request_fuzz": {
        "taken": b"\x01" + text_member(b"home") + text_member(KEY) + MISSING + NO_PADDING,
        "bytes": b"\x00" + body_field(b'{"key":"' + KEY + b'","exit":"home"}'),
        "no-such-exit": b"\x01" + text_member(b"", 17, b"e") + text_member(KEY) + MISSING + NO_PADDING,
        "exit-a-number": b"\x01\x02\x07" + text_member(KEY) + MISSING + NO_PADDING,
        "key-64-kib": b"\x01" + MISSING + text_member(b"", 65536 - 10, b"k") + MISSING + NO_PADDING,
        "at-the-cap": b"\x00" + field(b'{"key":1}', 65536 - 9, b" "),
        "one-past-the-cap": b"\x00" + field(b'{"key":1}', 65537 - 9, b" "),
        "nested": b"\x00" + field(b"", 33, b"["),
        "padded-to-the-cap": b"\x01" + text_member(b"home") + text_member(KEY) + MISSING
        + field(b"", 65536 - len(b'{"exit":"home","key":"' + KEY + b'"}'), b" "),
    },
    "exchange_request_fuzz": {
        "taken": exchange(0, claims(), 1184),
        "kem-one-more": exchange(0, claims(), 1185),
        "expired-with-bad-kem": exchange(0, claims(until=b"2026-12-13"), 1185),
        "longest-token": exchange(0, claims(id=id_for_payload(3003)), 1184),
        "release": exchange(1, claims(), 0),
        "release-expired": exchange(1, claims(until=b"2026-12-13"), 0),
        "release-other-exit": exchange(1, claims(exit=b"away"), 0),
        "kem-text-long": bytes([0, 1, 1]) + claims() + b"\x01\x04" + field(b"", 4096, b"QUFB")
        + MISSING + NO_PADDING,
        "padded-to-the-cap": exchange(0, claims(), 1184, field(b"", 65536 - EXCHANGE_BODY, b" ")),
        "padded-one-past": exchange(0, claims(), 1184, field(b"", 65537 - EXCHANGE_BODY, b" ")),
        "bytes": b"\x00\x00" + body_field(b'{"grant":"a.b","kem":"QUFB"}'),
    },
    "server_config_fuzz": {
        "service": config(*SERVICE),
        "service-and-exit": config(*SERVICE, *exit_part()),
        "postgresql-with-password": config(table("[service]"), setting("listen", quoted_value(b"127.0.0.1:1")),
                                           setting("signing_key", quoted_value(b"/a")),
                                           setting("postgresql", quoted_value(b"host=h password=p"))),
        "interface-long": config(*exit_part(quoted_value(b"", 65536, b"a"))),
        "peers-url-longest": config(*SERVICE[:7], setting("peers", quoted_value(b"", 2048, b"https://h/"))),
        "chat": config(*SERVICE[:4], table("[service.chat]"),
                       setting("url", quoted_value(b"http://127.0.0.1:8080/v1/chat/completions"))),
        "text-at-the-cap": b"\x00" + field(b'[exit]\nid = "home"\n', MIB - 19, b"\n"),
        "value-at-the-cap": config(table("[exit]"), setting("state", quoted_value(b"", MIB, b"s"))),
        # found by the fuzzer, each where toml++ 3.3 asks whether a character beyond ASCII is a
        # space and had no answer: U+0474 outside quotes
        "found-beyond-ascii-outside-quotes": bytes.fromhex("31ff3f323f2e30d2cfd1cec5cebd3b00040070"),
        # found by the fuzzer: a quote after a bare word opens no string for toml++
        "found-quote-after-a-bare-word": bytes.fromhex(
            "013d703e04e3000000000b3132372e302e302e333a3242040000657869745f6175"
            "74686f272727efbbbe2127272727272727272727272727272727272727272727746966697264" "3d70"),
        # found by the fuzzer: after a dot in a number, a quote opens no string for toml++
        "found-quote-after-a-dot": bytes.fromhex("0104440000efbb7d32372e305f2e270100efbbbb7d27"),
        # found by the fuzzer: a quote after {, itself inside a bare word, opens no string for toml++
        "found-quote-inside-a-bare-word": bytes.fromhex("0199313 2c62e306e302e3a3a3830303065302262 3d3d7b27 3231efb3bf272e".replace(" ", "")),
        # found by the fuzzer: toml++ reads 1{'...' as one bare word
        "found-quote-in-an-inline-bare-word": bytes.fromhex("085922302222623d317b27efbb9f272e"),
        "beyond-ascii-after-a-backslash": b"\x00" + field('x = """a\\\n  \u00fc"""\n'.encode()),
    },
    "blocklist_fuzz": {
        "hosts-file": b"\x00" + field(b"127.0.0.1 localhost\n0.0.0.0 a.example b.example # ads\nc.example\n"),
        "line-at-the-cap": b"\x00" + field(b".example\n", 4096 - 8, b"a"),
        "line-one-past": b"\x00" + field(b".example\n", 4097 - 8, b"a"),
        "names-many": b"\x00" + field(b"", 16 * MIB - 1, b"0.0.0.0 n.example\n"),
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
