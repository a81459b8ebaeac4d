"""What every peer script shares: announcing its port and stopping on SIGTERM.

A peer that announced its port in a file also stops when "<port file>.stop" appears, and removes
its port file once it has stopped: a Windows test under Wine starts the peers but can neither
signal nor wait for a Linux process."""

import argparse
import http.server
import os
import signal
import ssl
import sys
import threading
import time

# A peer that only a stop file can end gives up on its own after this long (its starter may have
# died without writing one).
STOP_FILE_LIFETIME = 600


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


def _stop_event(port_file):
    """An event set by SIGTERM or SIGINT, and by the stop file of `port_file` when it is named."""
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    if port_file:
        def watch():
            deadline = time.monotonic() + STOP_FILE_LIFETIME
            while not stop.is_set() and not os.path.exists(f"{port_file}.stop") and time.monotonic() < deadline:
                time.sleep(0.1)
            stop.set()
        threading.Thread(target=watch, daemon=True).start()
    return stop


def _stopped(port_file):
    if port_file:
        for path in (port_file, f"{port_file}.stop"):
            try:
                os.remove(path)
            except FileNotFoundError:
                pass


def serve_until_terminated(server, port_file=None):
    """Serves until SIGTERM, SIGINT or the stop file, then closes the listening socket."""
    stop = _stop_event(port_file)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    stop.wait()
    server.shutdown()
    server.server_close()
    _stopped(port_file)


def argument_parser():
    """A parser that already takes what every peer takes: the port to listen on (0: any free one)
    and the file to announce it in."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    return parser


def serve(server, options):
    """Announces the server's port, then serves until terminated."""
    announce(server.server_address[1], options.port_file)
    serve_until_terminated(server, options.port_file)


def serve_handler(handler, options):
    """Serves `handler` on loopback at the options' port until terminated."""
    serve(Server(("127.0.0.1", options.port), handler), options)


def supervise(process, port, port_file, name):
    """Announces the port of a server run as a child process, then waits for SIGTERM, SIGINT or the
    stop file and stops the child; exits when the child ends on its own."""
    stop = _stop_event(port_file)
    announce(port, port_file)
    while not stop.wait(0.5):
        if process.poll() is not None:
            sys.exit(f"{name} ended")
    process.terminate()
    process.wait(timeout=10)
    _stopped(port_file)


def append_line(path, line):
    """Appends one line to a record file (one write, so parallel handlers do not interleave)."""
    if path:
        with open(path, "a") as f:
            f.write(line + "\n")
