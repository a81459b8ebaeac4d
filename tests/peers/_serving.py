"""What every peer script shares: announcing its port and stopping on SIGTERM."""

import http.server
import os
import signal
import ssl
import sys
import threading


class Server(http.server.ThreadingHTTPServer):
    """A threading server that stays quiet when a client goes away mid-answer (tests abort
    transfers on purpose) or fails its TLS handshake."""

    daemon_threads = True

    def handle_error(self, request, client_address):
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, TimeoutError)):
            return
        super().handle_error(request, client_address)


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


def supervise(process, port, port_file, name):
    """Announces the port of a server run as a child process, then waits for SIGTERM or SIGINT and
    stops the child; exits when the child ends on its own."""
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    announce(port, port_file)
    while not stop.wait(0.5):
        if process.poll() is not None:
            sys.exit(f"{name} ended")
    process.terminate()
    process.wait(timeout=10)


def append_line(path, line):
    """Appends one line to a record file (one write, so parallel handlers do not interleave)."""
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")
