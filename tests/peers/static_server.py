"""A static HTTP(S) server over a folder: python's directory page is the HTML listing form.

  static_server.py --directory DIR [--port 0] [--port-file F] [--request-log F]
                   [--tls-cert PEM --tls-key PEM] [--omit-content-length]
                   [--piece-delay SECONDS] [--redirect /path=URL ...]

--request-log records one line "METHOD PATH" per request; "/_headers" answers with the request's
headers as a JSON object; --piece-delay sends file bodies in 4 KiB
pieces with a pause between them (a slow download); --omit-content-length sends bodies without a
"Content-Length" header (the end of the body is the end of the connection).
"""

import argparse
import functools
import http.server
import json
import os
import ssl
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402


class Handler(http.server.SimpleHTTPRequestHandler):
    options = None

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        _serving.append_line(self.options.request_log, f"{self.command} {self.path}")
        if self.path == "/_headers":
            return self.send_request_headers()
        target = self.options.redirects.get(self.path)
        if target:
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def send_request_headers(self):
        body = json.dumps(dict(self.headers.items())).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def send_header(self, keyword, value):
        if self.options.omit_content_length and keyword.lower() == "content-length":
            return
        super().send_header(keyword, value)

    def copyfile(self, source, outputfile):
        if not self.options.piece_delay:
            return super().copyfile(source, outputfile)
        while True:
            piece = source.read(4096)
            if not piece:
                return
            outputfile.write(piece)
            outputfile.flush()
            time.sleep(self.options.piece_delay)


def parse_redirect(text):
    path, _, url = text.partition("=")
    return path, url


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--directory", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--request-log")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--omit-content-length", action="store_true")
    parser.add_argument("--piece-delay", type=float, default=0.0)
    parser.add_argument("--redirect", action="append", default=[], type=parse_redirect)
    options = parser.parse_args()
    options.redirects = dict(options.redirect)

    Handler.options = options
    handler = functools.partial(Handler, directory=options.directory)
    server = _serving.Server(("127.0.0.1", options.port), handler)
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    _serving.announce(server.server_address[1], options.port_file)
    _serving.serve_until_terminated(server, options.port_file)


if __name__ == "__main__":
    main()
