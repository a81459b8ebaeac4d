"""An HTTP server over a folder that serves byte ranges, and can be told to fail the way networks do.

  range_server.py --directory DIR [--port 0] [--port-file F] [--request-log F]
                  [--no-ranges] [--validator both|etag|last-modified|none] [--piece-delay SECONDS]
                  [--etag TEXT] [--last-modified TEXT] [--ignore-if-range]
                  [--fault-suffix .zip] [--drop-after N|P% --drop-times K] [--stray-part-times K]
                  [--fail-status CODE --fail-times K [--retry-after VALUE]]

Files are served with ETag (strong, from size and modification time) and Last-Modified; a request
with "Range: bytes=F-" or "bytes=F-L" gets 206 with Content-Range, unless its If-Range names
neither validator (then 200 with the whole file); a first byte past the end gets 416. --no-ranges
answers every request whole with 200, as python's http.server does. --validator leaves out ETag,
Last-Modified or both. --etag and --last-modified name every file with that value instead (a
package rebuilt under the same validator); in --etag, backslash escapes stand for bytes ("\\r",
"\\xff"), which the header then carries raw. --ignore-if-range serves the range asked for whatever
If-Range names, as some S3-compatible servers do.

Faults touch only GET requests whose path ends with --fault-suffix (default ".zip", the packages):
  --drop-after N or P%   the first --drop-times such answers stop after N bytes of body (P percent
                         of the whole file), and the connection is closed;
  --fail-status CODE     the first --fail-times such requests get CODE, with Retry-After VALUE when
                         given;
  --stray-part-times K   the first K such requests that ask for no range get 206 with the second
                         half of the file, as a broken cache might.
--piece-delay sends bodies in 4 KiB pieces with a pause after each (a slow download).

--request-log records one line "METHOD PATH" per request. "/_stats" answers with what the server did,
as JSON: {"body_bytes": bytes of file bodies sent in all, "requests": [{"path", "range", "if_range",
"status", "body_bytes", "header_names"}, ...]} (the bytes of an answer that was dropped count as far as
they went; header_names are the request's header names as this server read them).
"""

import email.utils
import hashlib
import http.server
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402

PIECE = 4096


class Stats:
    def __init__(self):
        self.lock = threading.Lock()
        self.requests = []
        self.drops = 0
        self.failures = 0
        self.stray_parts = 0

    def add(self, entry):
        with self.lock:
            self.requests.append(entry)

    def count_sent(self, entry, size):
        with self.lock:
            entry["body_bytes"] += size

    def take_fault(self, kind, limit):
        """True for the first `limit` calls of each kind."""
        with self.lock:
            used = getattr(self, kind)
            if used >= limit:
                return False
            setattr(self, kind, used + 1)
            return True

    def as_json(self):
        with self.lock:
            return json.dumps({"body_bytes": sum(r["body_bytes"] for r in self.requests),
                               "requests": list(self.requests)})


class Handler(http.server.BaseHTTPRequestHandler):
    options = None
    stats = None

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        _serving.append_line(self.options.request_log, f"{self.command} {self.path}")
        path = urllib.parse.urlsplit(self.path).path
        if path == "/_stats":
            return self.send_body(200, self.stats.as_json().encode(), "application/json")
        entry = {"path": self.path, "range": self.headers.get("Range"), "if_range": self.headers.get("If-Range"),
                 "status": None, "body_bytes": 0, "header_names": list(self.headers.keys())}
        self.stats.add(entry)
        faulty = path.endswith(self.options.fault_suffix)
        if faulty and self.options.fail_status and self.stats.take_fault("failures", self.options.fail_times):
            entry["status"] = self.options.fail_status
            extra = {"Retry-After": self.options.retry_after} if self.options.retry_after is not None else {}
            return self.send_body(self.options.fail_status, b"try again later\n", "text/plain", extra)
        file = self.file_for(path)
        if file is None:
            entry["status"] = 404
            return self.send_body(404, b"not found\n", "text/plain")
        with open(file, "rb") as f:
            info = os.fstat(f.fileno())
            stray = faulty and self.headers.get("Range") is None and \
                self.stats.take_fault("stray_parts", self.options.stray_part_times)
            self.serve_file(f, info, entry, faulty, stray)

    def file_for(self, path):
        root = os.path.realpath(self.options.directory)
        file = os.path.realpath(os.path.join(root, urllib.parse.unquote(path).lstrip("/")))
        if not file.startswith(root + os.sep) or not os.path.isfile(file):
            return None
        return file

    def validators(self, info):
        etag = self.options.etag or \
            '"%s"' % hashlib.sha256(f"{info.st_size}-{info.st_mtime_ns}".encode()).hexdigest()[:20]
        modified = self.options.last_modified or email.utils.formatdate(info.st_mtime, usegmt=True)
        which = self.options.validator
        return (etag if which in ("both", "etag") else None,
                modified if which in ("both", "last-modified") else None)

    def wanted_range(self, size, etag, modified):
        """(first, last) asked for and granted, "unsatisfiable", or None for the whole file."""
        asked = self.headers.get("Range")
        if self.options.no_ranges or not asked or not asked.startswith("bytes=") or "," in asked:
            return None
        if_range = self.headers.get("If-Range")
        if if_range is not None and if_range not in (etag, modified) and not self.options.ignore_if_range:
            return None
        first_text, _, last_text = asked[len("bytes="):].partition("-")
        if not first_text.isdigit() or (last_text and not last_text.isdigit()):
            return None
        first = int(first_text)
        last = min(int(last_text), size - 1) if last_text else size - 1
        if first >= size or last < first:
            return "unsatisfiable"
        return first, last

    def serve_file(self, f, info, entry, faulty, stray=False):
        size = info.st_size
        etag, modified = self.validators(info)
        granted = (size // 2, size - 1) if stray else self.wanted_range(size, etag, modified)
        if granted == "unsatisfiable":
            entry["status"] = 416
            return self.send_body(416, b"", "text/plain", {"Content-Range": f"bytes */{size}"})
        first, last = granted if granted else (0, size - 1)
        entry["status"] = 206 if granted else 200
        self.send_response(entry["status"])
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(last - first + 1))
        self.send_header("Accept-Ranges", "none" if self.options.no_ranges else "bytes")
        if etag:
            self.send_header("ETag", etag)
        if modified:
            self.send_header("Last-Modified", modified)
        if granted:
            self.send_header("Content-Range", f"bytes {first}-{last}/{size}")
        self.end_headers()
        drop_at = None
        if faulty and self.options.drop_after and self.stats.take_fault("drops", self.options.drop_times):
            drop_at = self.drop_point(size)
        f.seek(first)
        self.send_file_body(f, last - first + 1, entry, drop_at)

    def drop_point(self, size):
        text = self.options.drop_after
        return int(size * float(text[:-1]) / 100) if text.endswith("%") else int(text)

    def send_file_body(self, f, remaining, entry, drop_at):
        sent = 0
        try:
            while remaining > 0:
                piece_size = min(PIECE if self.options.piece_delay else 1 << 20, remaining)
                if drop_at is not None:
                    piece_size = min(piece_size, drop_at - sent)
                    if piece_size <= 0:
                        return self.drop()
                piece = f.read(piece_size)
                if not piece:
                    return
                self.wfile.write(piece)
                sent += len(piece)
                remaining -= len(piece)
                self.stats.count_sent(entry, len(piece))
                if self.options.piece_delay:
                    self.wfile.flush()
                    time.sleep(self.options.piece_delay)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client went away (killed, or it gave up)

    def drop(self):
        """Ends the connection mid-body, as a network that lets the user down does."""
        self.wfile.flush()
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.close_connection = True

    def send_body(self, status, body, content_type, extra=None):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in (extra or {}).items():
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)


def main():
    parser = _serving.argument_parser()
    parser.add_argument("--directory", required=True)
    parser.add_argument("--request-log")
    parser.add_argument("--no-ranges", action="store_true")
    parser.add_argument("--validator", choices=("both", "etag", "last-modified", "none"), default="both")
    parser.add_argument("--piece-delay", type=float, default=0.0)
    parser.add_argument("--etag", type=lambda text: text.encode("latin-1").decode("unicode_escape"))
    parser.add_argument("--last-modified")
    parser.add_argument("--ignore-if-range", action="store_true")
    parser.add_argument("--stray-part-times", type=int, default=0)
    parser.add_argument("--fault-suffix", default=".zip")
    parser.add_argument("--drop-after")
    parser.add_argument("--drop-times", type=int, default=1)
    parser.add_argument("--fail-status", type=int)
    parser.add_argument("--fail-times", type=int, default=1)
    parser.add_argument("--retry-after")
    options = parser.parse_args()

    Handler.options = options
    Handler.stats = Stats()
    _serving.serve_handler(Handler, options)


if __name__ == "__main__":
    main()
