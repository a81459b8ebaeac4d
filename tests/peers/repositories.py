"""Local package repositories in the three forms the bootstrap lists, each recording its requests.

  Repository(kind, packages, root, series, platform, piece_delay=0, proxy=None, peer="static_server",
             peer_args=())

kind is one of
  "testing": an HTML directory page (python's http.server) over a folder holding the packages
             directly; the bootstrap reaches it through QUARZEL_TESTING and QUARZEL_HTTP_PORT;
  "json":    a static server over <series>/<platform>/index.json with the packages beside it;
             the base URL is given with -o repository_base_url=...;
  "s3":      an S3-compatible server (s3rver) holding one bucket laid out as <series>/<platform>/...,
             behind a logging gateway (s3rver keeps no request log of its own); the base URL and
             the S3 endpoint are given with -o.
`packages` are package files, each with its ".signature" beside it. `proxy`, when given, is a
Tinyproxy that the bootstrap is told to use (--proxy-host/--proxy-port). `peer` names the server of
the "testing" and "json" kinds (another script that takes the static server's options, such as
range_server), given `peer_args` besides.

`requests()` gives the lines "GET PATH" that reached the repository, in arrival order;
`mark()` starts a new section, so that `requests()` (and `forwarded()`, the URLs that went through
the proxy) give only what came after it.
"""

import json
import shutil
import socket
import subprocess
import time
from pathlib import Path

from . import start
from .s3_server import available as s3_available

KINDS = ("testing", "json", "s3")
BUCKET = "quarzel-e2e"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def closed_port():
    """A loopback port that nothing listens on (an unreachable repository)."""
    return free_port()


def wait_for_port(port, process, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise RuntimeError(f"process ended before listening on {port}")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError(f"nothing listens on {port} after {timeout} s")


class Tinyproxy:
    """tinyproxy on 127.0.0.1, in the foreground, logging every request it forwards."""

    def __init__(self, root: Path):
        root.mkdir(parents=True, exist_ok=True)
        self.port = free_port()
        self.log_file = root / "tinyproxy.log"
        config = root / "tinyproxy.conf"
        config.write_text(
            f"Port {self.port}\nListen 127.0.0.1\nTimeout 60\nLogFile \"{self.log_file}\"\nLogLevel Info\n"
            "MaxClients 100\nAllow 127.0.0.1\n"
        )
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", str(config)],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for_port(self.port, self.process)

    def forwarded(self):
        """The URLs of the requests that went through the proxy, in order."""
        if not self.log_file.exists():
            return []
        urls = []
        for line in self.log_file.read_text(errors="replace").splitlines():
            head, found, request = line.partition("): GET ")
            if found and "Request (file descriptor" in head:
                urls.append(request.rsplit(" ", 1)[0])
        return urls

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Repository:
    def __init__(self, kind, packages, root: Path, series, platform, piece_delay=0.0, proxy=None,
                 peer="static_server", peer_args=()):
        if kind not in KINDS:
            raise ValueError(kind)
        self.kind = kind
        self.series = series
        self.platform = platform
        self.proxy = proxy
        self.root = root
        self.request_log = root / "requests.log"
        self._mark = 0
        self._proxy_mark = 0
        self._peers = []
        content = root / "content"
        folder = content if kind == "testing" else content / series / platform
        folder.mkdir(parents=True, exist_ok=True)
        for package in packages:
            shutil.copy2(package, folder / package.name)
            shutil.copy2(f"{package}.signature", folder / f"{package.name}.signature")
        if kind != "testing":
            (folder / "index.json").write_text(json.dumps([p.name for p in packages]))
        delay = ["--piece-delay", str(piece_delay)] if piece_delay else []
        if kind == "s3":
            store = start("s3_server", "--bucket", BUCKET, "--upload", content)
            self._peers.append(store)
            self.server = start("logging_gateway", "--upstream", store.url, "--request-log", self.request_log,
                                *delay)
        else:
            self.server = start(peer, "--directory", content, "--request-log", self.request_log, *delay,
                                *peer_args)
        self._peers.append(self.server)

    @property
    def base_url(self):
        if self.kind == "testing":
            return f"http://localhost:{self.server.port}"
        if self.kind == "s3":
            return f"{self.server.url}/{BUCKET}"
        return self.server.url

    @property
    def env(self):
        """Environment the bootstrap needs for this repository (testing mode on or off)."""
        if self.kind == "testing":
            return {"QUARZEL_TESTING": "1", "QUARZEL_HTTP_PORT": str(self.server.port)}
        return {"QUARZEL_TESTING": ""}

    @property
    def args(self):
        """Bootstrap options that point it at this repository."""
        args = []
        if self.kind != "testing":
            args += ["-o", f"repository_base_url={self.base_url}"]
        if self.kind == "s3":
            args += ["-o", f"s3_endpoint_url={self.server.url}"]
        if self.proxy:
            args += ["--proxy-host", "127.0.0.1", "--proxy-port", str(self.proxy.port)]
        return args

    # What reaches the server, as request lines.
    def listing_request(self):
        if self.kind == "testing":
            return "GET /"
        if self.kind == "s3":
            return f"GET /{BUCKET}?prefix={self.series}/{self.platform}"
        return f"GET /{self.series}/{self.platform}/index.json"

    def file_request(self, name):
        """The request for the file `name` beside the packages."""
        if self.kind == "testing":
            return f"GET /{name}"
        prefix = f"/{BUCKET}" if self.kind == "s3" else ""
        return f"GET {prefix}/{self.series}/{self.platform}/{name}"

    def package_request(self, version):
        return self.file_request(f"quarzel-{version}-{self.platform}.zip")

    def signature_request(self, version):
        return self.package_request(version) + ".signature"

    def package_url(self, version):
        """The URL the bootstrap asks for the package of `version`."""
        origin = "/".join(self.base_url.split("/")[:3])
        return origin + self.package_request(version)[len("GET "):]

    def manifest_request(self):
        """The release manifest's request, which follows every listing (these repositories offer
        none, so its signature is never asked)."""
        return self.file_request("release.json")

    def listing_requests(self):
        """A listing as the server sees it: the listing, then the release manifest."""
        return [self.listing_request(), self.manifest_request()]

    def all_requests(self):
        if not self.request_log.exists():
            return []
        return self.request_log.read_text().splitlines()

    def requests(self):
        return self.all_requests()[self._mark:]

    def forwarded(self):
        """The URLs that the proxy forwarded since the last mark."""
        return self.proxy.forwarded()[self._proxy_mark:] if self.proxy else []

    def mark(self):
        self._mark = len(self.all_requests())
        self._proxy_mark = len(self.proxy.forwarded()) if self.proxy else 0

    def stop(self):
        for peer in reversed(self._peers):
            peer.stop()


def unreachable_repository_args(kind):
    """(env, args, base URL) of a repository of `kind` that nothing answers for."""
    port = closed_port()
    if kind == "testing":
        return {"QUARZEL_TESTING": "1", "QUARZEL_HTTP_PORT": str(port)}, [], f"http://localhost:{port}"
    base = f"http://127.0.0.1:{port}"
    args = ["-o", f"repository_base_url={base}" + (f"/{BUCKET}" if kind == "s3" else "")]
    if kind == "s3":
        args += ["-o", f"s3_endpoint_url={base}"]
    return {"QUARZEL_TESTING": ""}, args, args[1].split("=", 1)[1]


def missing_peers(kind, proxy=False):
    """What this machine lacks to serve a repository of `kind`, or None."""
    if kind == "s3" and not s3_available():
        return "s3rver is not installed (run scripts/test-peers)"
    if proxy and shutil.which("tinyproxy") is None:
        return "tinyproxy is not installed (scripts/dependencies)"
    return None
