"""An S3-compatible server (s3rver from tests/peers/.peers) holding one bucket filled from a folder.

  s3_server.py --bucket NAME --upload DIR [--port 0] [--port-file F]

Every file below DIR is stored under its relative path as key. Prints "port N" once the bucket is
filled. Needs scripts/test-peers to have installed s3rver.
"""

import os
import pathlib
import re
import subprocess
import sys
import tempfile
import threading
import urllib.parse
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402

S3RVER = pathlib.Path(__file__).resolve().parent / ".peers" / "node_modules" / ".bin" / "s3rver"


def available():
    """True when s3rver is installed (scripts/test-peers)."""
    return S3RVER.exists()


def upload(port, bucket, folder):
    for path in sorted(pathlib.Path(folder).rglob("*")):
        if path.is_file():
            key = urllib.parse.quote(path.relative_to(folder).as_posix())
            request = urllib.request.Request(
                f"http://127.0.0.1:{port}/{bucket}/{key}", data=path.read_bytes(), method="PUT"
            )
            urllib.request.urlopen(request).read()


def main():
    parser = _serving.argument_parser()
    parser.add_argument("--bucket", required=True)
    parser.add_argument("--upload", required=True)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory() as data:
        process = subprocess.Popen(
            [str(S3RVER), "-d", data, "-a", "127.0.0.1", "-p", str(options.port),
             "--configure-bucket", options.bucket],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
        )
        port = None
        for line in process.stdout:
            found = re.search(r"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))
                break
        if port is None:
            process.wait()
            sys.exit("s3rver did not start")
        # Keep reading its output, so it never blocks on a full pipe.
        threading.Thread(target=lambda: [None for _ in process.stdout], daemon=True).start()
        upload(port, options.bucket, options.upload)

        _serving.supervise(process, port, options.port_file, "s3rver")


if __name__ == "__main__":
    main()
