#!/usr/bin/python3
"""HTTPS file server on loopback for the update download tests.

Serves the files of one folder (GET and HEAD only, no listing) over TLS with the certificate and key
given. Prints "https_files: ouvindo em 127.0.0.1:PORT" when ready; stops on SIGTERM.
"""
import argparse
import http.server
import os
import signal
import ssl
import sys


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pasta", required=True)
    p.add_argument("--cert", required=True)
    p.add_argument("--chave", required=True)
    a = p.parse_args()

    pasta = os.path.abspath(a.pasta)

    class Arquivos(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=pasta, **kwargs)

        def list_directory(self, path):
            self.send_error(404)
            return None

        def log_message(self, fmt, *args):
            pass

    servidor = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Arquivos)
    contexto = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    contexto.load_cert_chain(a.cert, a.chave)
    servidor.socket = contexto.wrap_socket(servidor.socket, server_side=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    print("https_files: ouvindo em 127.0.0.1:%d" % servidor.server_address[1], flush=True)
    servidor.serve_forever()


if __name__ == "__main__":
    main()
