"""Real local servers for the tests: each runs as its own process on 127.0.0.1.

Every peer script takes --port (0 picks a free one), prints "port N" on its first output line (or writes N to --port-file)
once it listens, and runs until it is terminated.
"""

import os
import pathlib
import signal
import subprocess
import sys

PEERS_DIR = pathlib.Path(__file__).resolve().parent
PYTHON = "/usr/bin/python3"


class Peer:
    """A running peer process and the port it listens on."""

    def __init__(self, process, port):
        self.process = process
        self.port = port

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def start(script, *args, env=None):
    """Starts tests/peers/<script>.py with `args` and waits until it reports its port."""
    process = subprocess.Popen(
        [PYTHON, str(PEERS_DIR / f"{script}.py"), *map(str, args)],
        stdout=subprocess.PIPE,
        stderr=sys.stderr,
        text=True,
        env=env if env is not None else os.environ.copy(),
    )
    line = process.stdout.readline()
    if not line.startswith("port "):
        process.kill()
        process.wait()
        raise RuntimeError(f"peer {script} did not start: {line!r}")
    return Peer(process, int(line.split()[1]))


def make_test_ca(directory, hosts=("127.0.0.1", "localhost")):
    """A test CA and a server certificate it signed for `hosts`, made with openssl. Returns the
    paths (ca_pem, server_pem, server_key)."""
    directory = pathlib.Path(directory)
    directory.mkdir(parents=True, exist_ok=True)
    ca_key, ca_pem = directory / "ca.key", directory / "ca.pem"
    key, csr, pem = directory / "server.key", directory / "server.csr", directory / "server.pem"
    extensions = directory / "server.ext"
    names = ",".join(f"IP:{h}" if h[0].isdigit() else f"DNS:{h}" for h in hosts)
    extensions.write_text(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca_pem, "-days", "2",
            "-subj", "/CN=quarzel test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr, "-subj", f"/CN={hosts[0]}")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial", "-out", pem,
            "-days", "2", "-extfile", extensions)
    return ca_pem, pem, key


def make_certificate_valid_between(ca_directory, start, end, host="127.0.0.1"):
    """A server certificate for `host`, signed by the test CA that make_test_ca left in `ca_directory`,
    valid from `start` to `end` (openssl's YYYYMMDDHHMMSSZ). Returns (server_pem, server_key)."""
    directory = pathlib.Path(ca_directory)
    work = directory / f"dated-{start}-{end}"
    work.mkdir()
    (work / "index.txt").write_text("")
    (work / "serial").write_text("1000\n")
    config = work / "ca.cnf"
    config.write_text(
        "[ca]\ndefault_ca = dated\n"
        f"[dated]\ndatabase = {work}/index.txt\nnew_certs_dir = {work}\nserial = {work}/serial\n"
        "default_md = sha256\npolicy = any\nunique_subject = no\n"
        "[any]\ncommonName = supplied\n")
    key, csr, pem = work / "server.key", work / "server.csr", work / "server.pem"
    extensions = work / "server.ext"
    names = f"IP:{host}" if host[0].isdigit() else f"DNS:{host}"
    extensions.write_text(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n")
    subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
                    "-subj", f"/CN={host}"], check=True, capture_output=True)
    subprocess.run(["openssl", "ca", "-batch", "-config", config, "-cert", directory / "ca.pem",
                    "-keyfile", directory / "ca.key", "-in", csr, "-out", pem, "-notext",
                    "-startdate", start, "-enddate", end, "-extfile", extensions],
                   check=True, capture_output=True)
    return pem, key
