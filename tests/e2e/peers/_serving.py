"""What every peer script shares: announcing its port and stopping on SIGTERM."""

import os
import signal
import sys
import threading


def announce(port, port_file=None):
    """Tells the starter the port: in the file when one is named (written whole), else as "port N"
    on stdout."""
    if port_file:
        partial = f"{port_file}.partial"
        with open(partial, "w") as f:
            f.write(f"{port}\n")
        os.replace(partial, port_file)
        return
    sys.stdout.write(f"port {port}\n")
    sys.stdout.flush()


def serve_until_terminated(server):
    """Serves until SIGTERM or SIGINT, then closes the listening socket."""
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    stop.wait()
    server.shutdown()
    server.server_close()


def append_line(path, line):
    """Appends one line to a record file (one write, so parallel handlers do not interleave)."""
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")
