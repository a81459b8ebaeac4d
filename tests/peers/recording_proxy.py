"""A small forward HTTP proxy that records what reaches it, for checking proxy credentials.

  recording_proxy.py --record F [--port 0] [--port-file F] [--credentials-file F]

Each request (plain GET with an absolute URL, or a CONNECT tunnel) appends one JSON line to the
record: method, target and the decoded Basic credentials of its Proxy-Authorization header (null
when absent). With --credentials-file (the exact bytes "user:password") other credentials get 407.
"""

import base64
import http.client
import http.server
import json
import os
import select
import socket
import sys
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402


def decoded_credentials(header):
    if not header or not header.startswith("Basic "):
        return None
    return base64.b64decode(header[len("Basic "):]).decode("utf-8", "surrogateescape")


class Handler(http.server.BaseHTTPRequestHandler):
    options = None
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def authorised(self):
        credentials = decoded_credentials(self.headers.get("Proxy-Authorization"))
        record = {"method": self.command, "target": self.path, "credentials": credentials}
        _serving.append_line(self.options.record, json.dumps(record))
        if self.options.expected is None or credentials == self.options.expected:
            return True
        self.send_response(407)
        self.send_header("Proxy-Authenticate", 'Basic realm="test"')
        self.send_header("Content-Length", "0")
        self.end_headers()
        return False

    def do_CONNECT(self):
        if not self.authorised():
            return
        host, _, port = self.path.rpartition(":")
        upstream = socket.create_connection((host, int(port)))
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is self.connection else self.connection).sendall(data)
        finally:
            upstream.close()

    def do_GET(self):
        if not self.authorised():
            return
        target = urllib.parse.urlsplit(self.path)
        connection = http.client.HTTPConnection(target.hostname, target.port or 80, timeout=60)
        path = target.path or "/"
        if target.query:
            path += "?" + target.query
        headers = {k: v for k, v in self.headers.items() if k.lower() not in ("proxy-authorization", "proxy-connection")}
        connection.request("GET", path, headers=headers)
        response = connection.getresponse()
        body = response.read()
        self.send_response(response.status, response.reason)
        for name, value in response.getheaders():
            if name.lower() not in ("transfer-encoding", "connection", "content-length"):
                self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        connection.close()


def main():
    parser = _serving.argument_parser()
    parser.add_argument("--record", required=True)
    parser.add_argument("--credentials-file")
    options = parser.parse_args()
    options.expected = None
    if options.credentials_file:
        with open(options.credentials_file, "rb") as f:
            options.expected = f.read().decode("utf-8", "surrogateescape")

    Handler.options = options
    _serving.serve_handler(Handler, options)


if __name__ == "__main__":
    main()
