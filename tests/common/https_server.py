#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A local HTTPS server for the tests, on 127.0.0.1 and a free port.

    usage: https_server.py ROOT CERT KEY

Serves the files under ROOT and prints the port on the first line. A few
paths misbehave on purpose:
  /silent/...  accepts the request and never answers
  /drip/...    sends bytes without a length, forever, until the client leaves
  /away/...    redirects to the same path on https://localhost (another host)
"""
import functools
import http.server
import ssl
import sys
import time


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        if self.path.startswith("/silent/"):
            time.sleep(120)
            return
        if self.path.startswith("/drip/"):
            self.send_response(200)
            self.send_header("Content-Type", "text/plain")
            self.end_headers()
            try:
                while True:
                    self.wfile.write(b"news line\r\n" * 64)
                    self.wfile.flush()
                    time.sleep(0.01)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
                return
        if self.path.startswith("/away/"):
            port = self.server.server_address[1]
            self.send_response(302)
            self.send_header("Location", "https://localhost:%d/%s" % (port, self.path[6:]))
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def main():
    root, cert, key = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(Handler, directory=root))
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
