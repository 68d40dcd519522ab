#!/usr/bin/env python3
"""Whether a tunnel server's WireGuard interface holds exactly its stored peers.

    wg show INTERFACE dump | peers_on_interface.py PEERS_DB [PLACES [EXCEPT]]

Every peer in the store (peers.db, read only) must be on the interface with its public key,
preshared key and address, and nothing else may be there. PLACES, the "KEY ADDRESS" lines of
quillmere-load, must each be stored at the address it was given. EXCEPT names one key that must
be stored but not on the interface (one WireGuard was made to refuse). Prints counts, and keys
and addresses that differ; never a preshared key. Exit status 1 when anything differs.
"""
import sqlite3
import sys


def main():
    store = sqlite3.connect("file:%s?mode=ro" % sys.argv[1], uri=True)
    stored = {key: (psk, address + "/32") for key, address, psk in
              store.execute("SELECT key, address, psk FROM peers")}
    store.close()
    lines = sys.stdin.read().splitlines()[1:]  # the first line is the interface's own
    on = {}
    for line in lines:
        fields = line.split("\t")
        on[fields[0]] = (fields[1], fields[3])
    expected = dict(stored)
    wrong = []
    if len(sys.argv) > 3:
        refused = sys.argv[3]
        if refused not in expected:
            wrong.append("the peer made to be refused is not stored: %s" % refused)
        expected.pop(refused, None)
    for key, (psk, address) in sorted(expected.items()):
        if key not in on:
            wrong.append("stored but not on the interface: %s %s" % (key, address))
        elif on[key][1] != address:
            wrong.append("on the interface at %s, stored at %s: %s" % (on[key][1], address, key))
        elif on[key][0] != psk:
            wrong.append("on the interface with another preshared key than stored: %s" % key)
    for key in sorted(set(on) - set(expected)):
        wrong.append("on the interface but not stored (or refused): %s %s" % (key, on[key][1]))
    places = 0
    if len(sys.argv) > 2 and sys.argv[2]:
        with open(sys.argv[2]) as given:
            for line in given:
                key, address = line.split()
                places += 1
                if key not in stored:
                    wrong.append("a place was given but is not stored: %s %s" % (key, address))
                elif stored[key][1] != address:
                    wrong.append("a place was given at %s but is stored at %s: %s" % (address, stored[key][1], key))
    for sentence in wrong[:20]:
        print(sentence)
    print("%d stored, %d on the interface, %d places given, %d differences"
          % (len(stored), len(on), places, len(wrong)))
    return 1 if wrong else 0


sys.exit(main())
