"""A static HTTP(S) server over a folder: python's directory page is the HTML listing form.

  static_server.py --directory DIR [--port 0] [--port-file F] [--request-log F]
                   [--tls-cert PEM --tls-key PEM [--reset-handshakes K --reset-log F]]
                   [--omit-content-length] [--piece-delay SECONDS] [--redirect /path=URL ...]
                   [--listing-delay SECONDS]
                   [--validators [--max-age SECONDS]] [--exchange-log F]

--request-log records one line "METHOD PATH" per request; "/_headers" answers with the request's
headers as a JSON object; --piece-delay sends file bodies in 4 KiB
pieces with a pause between them (a slow download); --omit-content-length sends bodies without a
"Content-Length" header (the end of the body is the end of the connection).
--listing-delay holds every answer to a listing (a path ending in "index.json") back by SECONDS
(a repository slow to answer).
--validators sends a file's ETag (from its modification time and size) besides python's
Last-Modified and answers 304 to an If-None-Match that names it (or to an If-Modified-Since
without one, as python does); --max-age adds "Cache-Control: max-age=SECONDS" to those answers.
--exchange-log records one JSON line per request: its path, its If-None-Match and
If-Modified-Since (null when absent), the status answered, and the bytes of the request (its line
and headers) and of the answer (headers and body).
--reset-handshakes resets the first K connections (TCP RST) once the client's first TLS message has
arrived, in the middle of the handshake, and records one line "reset" per reset in --reset-log.
"""

import functools
import http.server
import json
import os
import socket
import ssl
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402


class CountingWriter:
    """The connection's writer, counting the bytes that go through it."""

    def __init__(self, writer):
        self.writer = writer
        self.count = 0

    def write(self, data):
        self.count += len(data)
        return self.writer.write(data)

    def __getattr__(self, name):
        return getattr(self.writer, name)


class Handler(http.server.SimpleHTTPRequestHandler):
    options = None

    def log_message(self, format, *args):
        pass

    def setup(self):
        super().setup()
        self.wfile = CountingWriter(self.wfile)

    def send_response(self, code, message=None):
        self.answered = code
        super().send_response(code, message)

    def end_headers(self):
        for name, value in getattr(self, "extra_headers", ()):
            super().send_header(name, value)
        super().end_headers()

    def do_GET(self):
        _serving.append_line(self.options.request_log, f"{self.command} {self.path}")
        self.extra_headers = []
        self.answered = None
        start = self.wfile.count
        if self.options.listing_delay and self.path.endswith("index.json"):
            time.sleep(self.options.listing_delay)
        try:
            self.answer_get()
        finally:
            if self.options.exchange_log:
                request_bytes = len(self.requestline) + 2 + sum(len(f"{k}: {v}\r\n") for k, v in self.headers.items()) + 2
                _serving.append_line(self.options.exchange_log, json.dumps({
                    "path": self.path, "if_none_match": self.headers.get("If-None-Match"),
                    "if_modified_since": self.headers.get("If-Modified-Since"), "status": self.answered,
                    "request_bytes": request_bytes, "response_bytes": self.wfile.count - start}))

    def answer_get(self):
        if self.options.validators:
            path = self.translate_path(self.path)
            if os.path.isfile(path):
                status = os.stat(path)
                etag = f'"{status.st_mtime_ns:x}-{status.st_size:x}"'
                self.extra_headers.append(("ETag", etag))
                if self.options.max_age is not None:
                    self.extra_headers.append(("Cache-Control", f"max-age={self.options.max_age}"))
                asked = self.headers.get("If-None-Match")
                if asked is not None and (asked.strip() == "*" or etag in [t.strip() for t in asked.split(",")]):
                    self.send_response(304)
                    self.send_header("Last-Modified", self.date_time_string(int(status.st_mtime)))
                    self.end_headers()
                    return
                if asked is not None:
                    # Python would still answer 304 to the date alone: the ETag decides.
                    del self.headers["If-Modified-Since"]
        if self.path == "/_headers":
            return self.send_request_headers()
        self.serve_get()

    def serve_get(self):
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


class HandshakeResettingServer(_serving.Server):
    """Accepts plain connections and does the TLS handshake itself, after resetting the first ones
    in its middle."""

    def __init__(self, address, handler, context, resets, reset_log):
        super().__init__(address, handler)
        self.context = context
        self.resets_left = resets
        self.reset_log = reset_log
        self.lock = threading.Lock()

    def get_request(self):
        connection, address = self.socket.accept()
        with self.lock:
            reset = self.resets_left > 0
            self.resets_left -= reset
        if reset:
            connection.settimeout(10)
            try:
                connection.recv(4096)  # the ClientHello
            finally:
                # A zero linger turns the close into a reset.
                connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                connection.close()
                _serving.append_line(self.reset_log, "reset")
            raise ConnectionResetError("reset on purpose")
        return self.context.wrap_socket(connection, server_side=True), address


def parse_redirect(text):
    path, _, url = text.partition("=")
    return path, url


def main():
    parser = _serving.argument_parser()
    parser.add_argument("--directory", required=True)
    parser.add_argument("--request-log")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    parser.add_argument("--omit-content-length", action="store_true")
    parser.add_argument("--piece-delay", type=float, default=0.0)
    parser.add_argument("--listing-delay", type=float, default=0.0)
    parser.add_argument("--redirect", action="append", default=[], type=parse_redirect)
    parser.add_argument("--reset-handshakes", type=int, default=0)
    parser.add_argument("--reset-log")
    parser.add_argument("--validators", action="store_true")
    parser.add_argument("--max-age", type=int)
    parser.add_argument("--exchange-log")
    options = parser.parse_args()
    options.redirects = dict(options.redirect)

    Handler.options = options
    handler = functools.partial(Handler, directory=options.directory)
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
    if options.reset_handshakes:
        server = HandshakeResettingServer(("127.0.0.1", options.port), handler, context, options.reset_handshakes,
                                          options.reset_log)
    else:
        server = _serving.Server(("127.0.0.1", options.port), handler)
        if options.tls_cert:
            server.socket = context.wrap_socket(server.socket, server_side=True)
    _serving.serve(server, options)


if __name__ == "__main__":
    main()
