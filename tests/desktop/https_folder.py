#!/usr/bin/env python3
"""Serves a folder over HTTPS on 127.0.0.1 with the given certificate and key.

usage: https_folder.py FOLDER CERT KEY PORT_FILE
Writes the chosen port to PORT_FILE once it accepts connections.
"""
import functools
import http.server
import os
import ssl
import sys


def main() -> None:
    folder, cert, key, port_file = sys.argv[1:5]
    handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(port_file + ".part", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(port_file + ".part", port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
