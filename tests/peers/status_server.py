"""An HTTP server that answers every request with one status and a short error page: a repository
in trouble (500), or one that holds nothing (404).

  status_server.py --status N [--port 0] [--port-file F] [--request-log F]

--request-log records one line "METHOD PATH" per request.
"""

import http.server
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    options = None

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        _serving.append_line(self.options.request_log, f"{self.command} {self.path}")
        body = f"<html><body>status {self.options.status}</body></html>".encode()
        self.send_response(self.options.status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = _serving.argument_parser()
    parser.add_argument("--status", type=int, required=True)
    parser.add_argument("--request-log")
    options = parser.parse_args()
    Handler.options = options
    _serving.serve_handler(Handler, options)


if __name__ == "__main__":
    main()
