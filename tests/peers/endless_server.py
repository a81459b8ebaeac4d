"""An HTTP server whose answers never end: status and headers at once, then a chunked body without
end, for every path.

  endless_server.py [--port 0] [--port-file F] [--drip SECONDS] [--request-log F]

By default the body is zero bytes sent as fast as the client takes them (a body beyond any size
limit); with --drip it is one byte every SECONDS (a stalled server or proxy). --request-log records
one line "METHOD PATH" per request.
"""

import http.server
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402

FLOOD_CHUNK = b"\0" * 65536


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    options = None

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        _serving.append_line(self.options.request_log, f"{self.command} {self.path}")
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.flush()
        try:
            if self.options.drip:
                self.drip()
            else:
                self.flood()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, which is the point
        self.close_connection = True

    def drip(self):
        while True:
            self.wfile.write(b"1\r\n0\r\n")
            self.wfile.flush()
            time.sleep(self.options.drip)

    def flood(self):
        chunk = b"%x\r\n" % len(FLOOD_CHUNK) + FLOOD_CHUNK + b"\r\n"
        while True:
            self.wfile.write(chunk)


def main():
    parser = _serving.argument_parser()
    parser.add_argument("--drip", type=float, default=0.0)
    parser.add_argument("--request-log")
    options = parser.parse_args()
    Handler.options = options
    _serving.serve_handler(Handler, options)


if __name__ == "__main__":
    main()
