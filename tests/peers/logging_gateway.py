"""A reverse proxy in front of another local server, recording every request that reaches it.

  logging_gateway.py --upstream http://127.0.0.1:PORT --request-log F [--port 0] [--port-file F]
                     [--piece-delay SECONDS]

Each GET is forwarded to the upstream server unchanged (path, query and headers) and its answer is
passed back, status and body included; one line "GET PATH" is appended to the request log when the
request arrives. Used where the server itself keeps no such log (the S3-compatible server).
--piece-delay sends bodies in 4 KiB pieces with a pause between them (a slow repository).
"""

import http.client
import http.server
import os
import sys
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402

HOP_BY_HOP = {"connection", "keep-alive", "transfer-encoding", "proxy-connection", "te", "upgrade"}


class Handler(http.server.BaseHTTPRequestHandler):
    options = None

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        _serving.append_line(self.options.request_log, f"{self.command} {self.path}")
        upstream = urllib.parse.urlsplit(self.options.upstream)
        connection = http.client.HTTPConnection(upstream.hostname, upstream.port, timeout=60)
        headers = {k: v for k, v in self.headers.items() if k.lower() not in HOP_BY_HOP}
        headers["Host"] = upstream.netloc
        connection.request("GET", self.path, headers=headers)
        response = connection.getresponse()
        self.send_response(response.status, response.reason)
        for name, value in response.getheaders():
            if name.lower() not in HOP_BY_HOP:
                self.send_header(name, value)
        self.end_headers()
        piece_size = 4096 if self.options.piece_delay else 65536
        try:
            while True:
                piece = response.read(piece_size)
                if not piece:
                    break
                self.wfile.write(piece)
                self.wfile.flush()
                if self.options.piece_delay:
                    time.sleep(self.options.piece_delay)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away (a download that was stopped)
        finally:
            connection.close()


def main():
    parser = _serving.argument_parser()
    parser.add_argument("--upstream", required=True)
    parser.add_argument("--request-log", required=True)
    parser.add_argument("--piece-delay", type=float, default=0.0)
    options = parser.parse_args()

    Handler.options = options
    server = http.server.ThreadingHTTPServer(("127.0.0.1", options.port), Handler)
    server.daemon_threads = True
    _serving.serve(server, options)


if __name__ == "__main__":
    main()
