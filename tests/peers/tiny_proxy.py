"""Debian's tinyproxy on 127.0.0.1, optionally with Basic authentication.

  tiny_proxy.py --log F [--port 0] [--port-file F] [--user U --password P]

Its own log (F) names every request it forwarded ("Request ...: GET http://..."). tinyproxy cannot
parse passwords holding "@", ":" or "%"; recording_proxy.py covers those.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import _serving  # noqa: E402


def available():
    return shutil.which("tinyproxy") is not None


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, process, limit=20):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if process.poll() is not None:
            sys.exit("tinyproxy ended")
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit("tinyproxy did not listen")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--user")
    parser.add_argument("--password")
    options = parser.parse_args()

    port = options.port or free_port()
    with tempfile.TemporaryDirectory() as scratch:
        config = os.path.join(scratch, "tinyproxy.conf")
        lines = [
            f"Port {port}", "Listen 127.0.0.1", "Timeout 60", f'LogFile "{options.log}"', "LogLevel Info",
            "MaxClients 20", "Allow 127.0.0.1", "DisableViaHeader Yes",
        ]
        if options.user:
            lines.append(f"BasicAuth {options.user} {options.password}")
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        process = subprocess.Popen(["tinyproxy", "-d", "-c", config],
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_listening(port, process)

        _serving.supervise(process, port, options.port_file, "tinyproxy")


if __name__ == "__main__":
    main()
