#!/usr/bin/env python3
"""Listens on every ADDRESS:PORT given and says "hello" to whoever connects, until killed.

    hello_listener.py ADDRESS:PORT...
"""
import selectors
import socket
import sys


def main():
    chooser = selectors.DefaultSelector()
    for place in sys.argv[1:]:
        address, port = place.rsplit(":", 1)
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((address, int(port)))
        listener.listen(16)
        chooser.register(listener, selectors.EVENT_READ)
    while True:
        for key, _ in chooser.select():
            connection, _ = key.fileobj.accept()
            try:
                connection.sendall(b"hello\n")
            except OSError:
                pass
            connection.close()


main()
