"""A failed repository request tells the user its likely cause and remedy in one more line (a "Hint:"
on the error stream and a warning in the log), against real peers: TLS servers with the test CA, an
untrusted CA and a certificate valid only in the future, tinyproxy with and without credentials, a
closed port, a name under .invalid, and error statuses on the listing, the signature and the
package. The messages that were there before stay as they were."""

import json
import shutil
import subprocess
import time
import urllib.request
from pathlib import Path

import pytest

import peers
from peers import tiny_proxy
from peers.repositories import Repository, closed_port, unreachable_repository_args
from quarzel_e2e import Installation, make_client_package, make_key_pair, platform_tag

SERIES = "1.2"
VERSION = "1.2.27"


def hints(text):
    return [line for line in text.splitlines() if line.startswith("Hint: ")]


def only_hint(result, bootstrap):
    """The one hint of a run, checked to be in the log too."""
    found = hints(result.stderr)
    assert len(found) == 1, result.stderr
    assert f"warning {found[0]}" in bootstrap.log()
    return found[0]


def versions(bootstrap, *args, env=None):
    return bootstrap.run("--versions", *args, env={"QUARZEL_TESTING": "", **(env or {})})


@pytest.fixture
def own_installation(bootstrap, tmp_path, key_pair):
    """An installation of its own, so that a cacert.pem in its package root touches no other test."""
    private, public = key_pair
    bootstrap.installation = Installation(tmp_path / "prefix", private, public)
    return bootstrap.installation


@pytest.fixture
def content(tmp_path):
    """A JSON-index repository folder of dummy packages (enough for a listing)."""
    root = tmp_path / "content"
    folder = root / SERIES / platform_tag()
    folder.mkdir(parents=True)
    name = f"quarzel-{VERSION}-{platform_tag()}.zip"
    (folder / name).write_bytes(b"zip")
    (folder / "index.json").write_text(json.dumps([name]))
    return root


@pytest.fixture
def https_server(tmp_path, content):
    """Starts HTTPS servers over `content` with a given certificate and key; stops them at the end."""
    started = []

    def start(cert, key, *more):
        server = peers.start("static_server", "--directory", content, "--tls-cert", cert, "--tls-key", key, *more)
        started.append(server)
        return server

    yield start
    for server in started:
        server.stop()


@pytest.fixture
def local_ca(tmp_path):
    ca, cert, key = peers.make_test_ca(tmp_path / "ca")
    return tmp_path / "ca", ca, cert, key


@pytest.mark.parametrize("bundle", ["none", "another CA"])
def test_an_untrusted_certificate_shows_who_issued_it_and_where_a_ca_goes(bootstrap, own_installation, local_ca,
                                                                          https_server, tmp_path, bundle):
    _, _, cert, key = local_ca
    server = https_server(cert, key)
    if bundle == "another CA":
        other_ca, _, _ = peers.make_test_ca(tmp_path / "other-ca")
        shutil.copy2(other_ca, own_installation.share / "cacert.pem")
    result = versions(bootstrap, "-o", f"repository_base_url=https://127.0.0.1:{server.port}")
    assert (result.returncode, result.stdout) == (1, "")
    lines = result.stderr.splitlines()
    assert len(lines) == 2, result.stderr
    # The TLS line stays as it was; the hint follows it.
    assert lines[0].startswith(f"TLS connection to host 127.0.0.1 port {server.port} failed: ")
    hint = only_hint(result, bootstrap)
    assert hint == lines[1]
    assert f"127.0.0.1:{server.port} presented a certificate for \"CN = 127.0.0.1\"" in hint
    assert "issued by \"CN = quarzel test CA\"" in hint
    # Only where no bundle is installed does the TLS line suggest one.
    advice = f". A CA bundle can be installed as cacert.pem in {own_installation.share}"
    assert lines[0].endswith(advice) == (bundle == "none"), lines[0]
    if bundle == "none":
        assert "system's trust store" in hint and f"cacert.pem in {own_installation.share}" in hint
    else:
        assert f"add its CA certificate to {own_installation.share / 'cacert.pem'}" in hint


# A certificate that a trusted CA issued, but for another name or for another time, is no matter of
# CA bundles: the hint says what is wrong with it, and the TLS line suggests no bundle.
@pytest.mark.parametrize("certificate", ["another name", "expired"])
def test_a_trusted_certificate_that_does_not_fit_says_why_and_suggests_no_bundle(bootstrap, own_installation,
                                                                                   local_ca, https_server, tmp_path,
                                                                                   certificate):
    ca_dir, ca, _, _ = local_ca
    shutil.copy2(ca, own_installation.share / "cacert.pem")
    if certificate == "another name":
        # The same CA, for names that are not the address the repository URL names.
        other, _, _ = peers.make_test_ca(tmp_path / "other-names", hosts=("repo.example", "www.repo.example"))
        cert, key = tmp_path / "other-names" / "server.pem", tmp_path / "other-names" / "server.key"
        shutil.copy2(other, own_installation.share / "cacert.pem")
    else:
        cert, key = peers.make_certificate_valid_between(ca_dir, "20200101000000Z", "20210101000000Z")
    server = https_server(cert, key)
    result = versions(bootstrap, "-o", f"repository_base_url=https://127.0.0.1:{server.port}")
    assert (result.returncode, result.stdout) == (1, "")
    lines = result.stderr.splitlines()
    assert len(lines) == 2 and lines[0].startswith(f"TLS connection to host 127.0.0.1 port {server.port} failed: ")
    assert "CA bundle" not in lines[0] and "cacert.pem" not in result.stderr
    hint = only_hint(result, bootstrap)
    if certificate == "another name":
        assert hint == (f"Hint: 127.0.0.1:{server.port} presented a certificate for \"CN = repo.example\" (names: "
                        "DNS:repo.example, DNS:www.repo.example), which does not name 127.0.0.1: check the host "
                        "name in the repository URL (repository_base_url), or ask the server's administrators for "
                        "a certificate that names it.")
    else:
        assert hint.endswith("check the system clock.")


def test_a_certificate_valid_only_later_points_at_the_clock(bootstrap, own_installation, local_ca, https_server):
    ca_dir, ca, _, _ = local_ca
    cert, key = peers.make_certificate_valid_between(ca_dir, "20300301000000Z", "20310301000000Z")
    shutil.copy2(ca, own_installation.share / "cacert.pem")
    server = https_server(cert, key)
    result = versions(bootstrap, "-o", f"repository_base_url=https://127.0.0.1:{server.port}")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"TLS connection to host 127.0.0.1 port {server.port} failed: ")
    hint = only_hint(result, bootstrap)
    start = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(1898553600))
    end = time.strftime("%Y-%m-%d %H:%M:%S", time.localtime(1930089600))
    assert f"certificate of 127.0.0.1:{server.port} is valid from {start} to {end}" in hint
    assert f"clock says {time.strftime('%Y-%m-%d')}" in hint
    assert hint.endswith("check the system clock.")


# A connection that the server (or a middlebox) resets in the middle of the TLS handshake broke as
# any other connection does: it is tried again, and no certificate advice is given for it.
@pytest.mark.parametrize("resets", [2, 9], ids=["then served", "every time"])
def test_a_connection_reset_in_the_tls_handshake_is_tried_again(bootstrap, own_installation, local_ca, https_server,
                                                                 tmp_path, resets):
    _, ca, cert, key = local_ca
    shutil.copy2(ca, own_installation.share / "cacert.pem")
    reset_log = tmp_path / "resets.log"
    server = https_server(cert, key, "--reset-handshakes", resets, "--reset-log", reset_log)
    result = versions(bootstrap, "-o", f"repository_base_url=https://127.0.0.1:{server.port}")
    log = bootstrap.log()
    tries = min(resets + 1, 3)
    assert reset_log.read_text().splitlines() == ["reset"] * min(resets, tries)
    assert log.count("failed (connection broken): retrying in ") == tries - 1
    assert "TLS connection" not in result.stderr and "CA bundle" not in result.stderr + log
    if resets < tries:
        assert (result.returncode, result.stdout, result.stderr) == (0, f"{VERSION}\n", "")
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert "giving up after 3 tries" in log


@pytest.fixture
def json_repository(tmp_path):
    repo = Repository("json", [], tmp_path / "repo", SERIES, platform_tag())
    yield repo
    repo.stop()


def test_a_handshake_that_fails_on_the_protocol_is_a_tls_failure_asked_once(bootstrap, json_repository):
    # A server that speaks no TLS answers the handshake with plain HTTP.
    port = json_repository.server.port
    result = versions(bootstrap, "-o", f"repository_base_url=https://127.0.0.1:{port}")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"TLS connection to host 127.0.0.1 port {port} failed: ")
    # No bundle would mend a server that speaks no TLS.
    assert "A CA bundle" not in result.stderr
    assert "retrying" not in bootstrap.log()
    assert json_repository.requests() == []


@pytest.fixture
def proxy(tmp_path):
    """Starts tinyproxy (with Basic authentication when given a user and password)."""
    if not tiny_proxy.available():
        pytest.skip("tinyproxy is not installed (scripts/dependencies)")
    started = []

    def start(*auth):
        process = peers.start("tiny_proxy", "--log", tmp_path / f"proxy{len(started)}.log", *auth)
        started.append(process)
        return process

    yield start
    for process in started:
        process.stop()


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_a_proxy_that_wants_credentials_says_how_to_give_them(bootstrap, own_installation, proxy, json_repository,
                                                              local_ca, https_server, tmp_path, scheme):
    if scheme == "https":
        # A tunnel: the proxy answers the CONNECT, the server is never reached.
        _, ca, cert, key = local_ca
        shutil.copy2(ca, own_installation.share / "cacert.pem")
        base = f"https://127.0.0.1:{https_server(cert, key).port}"
    else:
        base = json_repository.base_url

    def through(port, *more, env=None):
        result = versions(bootstrap, "-o", f"repository_base_url={base}", "--proxy-host", "127.0.0.1",
                          "--proxy-port", str(port), *more, env=env)
        assert (result.returncode, result.stdout) == (1, "")
        return only_hint(result, bootstrap)

    gate = proxy("--user", "alice", "--password", "Pr0xyPassw0rd")
    hint = through(gate.port)
    assert f"the proxy 127.0.0.1:{gate.port} wants credentials (HTTP 407)" in hint
    assert "--proxy-user" in hint and "QUARZEL_PROXY_PWD" in hint

    # tinyproxy turns wrong credentials away with a 401: of a tunnel, that is surely the proxy's.
    wrong = ["--proxy-user", "alice"]
    hint = through(gate.port, *wrong, env={"QUARZEL_PROXY_PWD": "wrong-Secret"})
    if scheme == "https":
        assert f"the proxy 127.0.0.1:{gate.port} refused the credentials given" in hint
    else:
        # Relaying plain http, the proxy's 401 looks like the server's: both are named.
        assert "HTTP 401" in hint and "the repository wants credentials" in hint and "--proxy-user" in hint

    credentials = tmp_path / "credentials"
    credentials.write_text("alice:Pr0xyPassw0rd")
    with peers.start("recording_proxy", "--record", tmp_path / "record.jsonl", "--credentials-file",
                     credentials) as recording:
        hint = through(recording.port, *wrong, env={"QUARZEL_PROXY_PWD": "wrong-Secret"})
    assert f"the proxy 127.0.0.1:{recording.port} refused the credentials given (HTTP 407)" in hint
    assert "wrong-Secret" not in hint + bootstrap.log()



# Credentials that the proxy turns away are told as refused, wherever they were given; a user given
# without the password says which variable is missing.
@pytest.mark.parametrize("given, says", [
    ("proxy variable", "refused the credentials given (HTTP 407)"),
    ("--proxy-user without the password", "refused the credentials given (HTTP 407): --proxy-user names the user, "
                                          "but the QUARZEL_PROXY_PWD environment variable that holds the password "
                                          "is not set."),
])
def test_credentials_the_proxy_refuses_are_told_as_refused(bootstrap, json_repository, tmp_path, given, says):
    credentials = tmp_path / "credentials"
    credentials.write_text("alice:Pr0xyPassw0rd")
    with peers.start("recording_proxy", "--record", tmp_path / "record.jsonl", "--credentials-file",
                     credentials) as recording:
        if given == "proxy variable":
            args, env = (), {"http_proxy": f"http://alice:wrong-Secret@127.0.0.1:{recording.port}"}
        else:
            args, env = ("--proxy-host", "127.0.0.1", "--proxy-port", str(recording.port), "--proxy-user", "alice"), {}
        result = versions(bootstrap, *json_repository.args, *args, env=env)
    assert (result.returncode, result.stdout) == (1, "")
    hint = only_hint(result, bootstrap)
    assert says in hint and "wants credentials" not in hint, hint
    assert "wrong-Secret" not in result.stderr + bootstrap.log()

def test_a_closed_port_is_told_apart_from_a_proxy_that_cannot_be_reached(bootstrap, json_repository):
    env, args, base = unreachable_repository_args("json")
    port = base.rsplit(":", 1)[1]
    result = versions(bootstrap, *args, env=env)
    assert (result.returncode, result.stdout) == (1, "")
    assert only_hint(result, bootstrap).startswith(f"Hint: 127.0.0.1 refused the connection on port {port}: ")

    dead = closed_port()
    result = versions(bootstrap, *json_repository.args, "--proxy-host", "127.0.0.1", "--proxy-port", str(dead))
    assert only_hint(result, bootstrap).startswith(f"Hint: the proxy 127.0.0.1:{dead} cannot be reached: ")

    # The proxy variables name it when no --proxy-host is given.
    result = versions(bootstrap, *json_repository.args, env={"http_proxy": f"http://127.0.0.1:{dead}"})
    assert only_hint(result, bootstrap).startswith(f"Hint: the proxy 127.0.0.1:{dead} cannot be reached: ")


def test_names_that_do_not_resolve_say_whose_name_it_is(bootstrap, json_repository):
    result = versions(bootstrap, "-o", "repository_base_url=https://repo.quarzel-test.invalid:8443/q")
    assert (result.returncode, result.stdout) == (1, "")
    assert only_hint(result, bootstrap).startswith(
        "Hint: the host name repo.quarzel-test.invalid does not resolve (port 8443): ")

    result = versions(bootstrap, *json_repository.args, "--proxy-host", "proxy.quarzel-test.invalid",
                      "--proxy-port", "3128")
    assert only_hint(result, bootstrap).startswith(
        "Hint: the host name of the proxy proxy.quarzel-test.invalid:3128 does not resolve: ")


def test_an_error_status_on_the_listing_names_it_and_the_url_without_credentials(bootstrap, json_repository,
                                                                                 proxy):
    port = json_repository.server.port
    result = versions(bootstrap, "-o", f"repository_base_url=http://reader:S3cretWord@127.0.0.1:{port}/missing")
    assert (result.returncode, result.stdout) == (1, "")
    hint = only_hint(result, bootstrap)
    assert hint.startswith(f"Hint: the server answered HTTP 404 for http://***@127.0.0.1:{port}/missing/{SERIES}/"
                           f"{platform_tag()}/index.json: nothing is there")
    assert "S3cretWord" not in result.stderr + bootstrap.log()

    # A proxy whose upstream is down answers with a 5xx status of its own.
    relay = proxy()
    result = versions(bootstrap, "-o", f"repository_base_url=http://127.0.0.1:{closed_port()}", "--proxy-host",
                      "127.0.0.1", "--proxy-port", str(relay.port))
    hint = only_hint(result, bootstrap)
    assert hint.startswith("Hint: the server answered HTTP 5") and "try again later" in hint


def answered(repository, path_end):
    """The statuses a range_server repository answered the requests whose path ends with `path_end` with."""
    with urllib.request.urlopen(f"{repository.server.url}/_stats", timeout=10) as answer:
        stats = json.load(answer)
    return [r["status"] for r in stats["requests"] if r["path"].endswith(path_end)]


# An error page is neither the signature nor the package: the download fails as its status says,
# with the hint naming it, and nothing is verified. Without its signature no package is asked for.
@pytest.mark.parametrize("status", [404, 403, 410, 401, 400])
@pytest.mark.parametrize("refused", ["signature", "package"])
def test_an_error_status_on_the_signature_or_the_package_is_the_failure_it_says(bootstrap, installation, tmp_path,
                                                                                 refused, status):
    package = make_client_package(installation, VERSION, tmp_path / "packages")
    suffix = ".signature" if refused == "signature" else ".zip"
    repo = Repository("json", [package], tmp_path / "repo", SERIES, platform_tag(), peer="range_server",
                      peer_args=("--fail-status", status, "--fail-times", 9, "--fault-suffix", suffix))
    # Unpinned and pinned runs end with their own messages, as any failed download does.
    pinned = ("-v", VERSION) if status % 2 else ()
    try:
        result = bootstrap.run(*pinned, *repo.args, "-o", "log_level=DEBUG", env=repo.env)
        asked = (answered(repo, ".signature"), answered(repo, ".zip"))
    finally:
        repo.stop()
    assert asked == (([status], []) if refused == "signature" else ([200], [status]))
    url = f"{repo.base_url}/{SERIES}/{platform_tag()}/{package.name}" + (".signature" if refused == "signature" else "")
    hint = only_hint(result, bootstrap)
    assert hint.startswith(f"Hint: the server answered HTTP {status} for {url}: ")
    failed = (f"Failed to download and run the specified quarzel: {VERSION}" if pinned
              else f"Failed to download quarzel. Check network connectivity: {VERSION}")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", f"{hint}\n{failed}\n")
    logged = (f"Failed to download the signature: {url}, HTTP {status}" if refused == "signature"
              else f"Failed to download {url}: HTTP {status}")
    assert logged in bootstrap.log()
    assert "Verified the signature" not in bootstrap.log()
    assert sorted(p.name for p in bootstrap.download_dir.iterdir() if VERSION in p.name) == []


NOT_VERIFIED = ("quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command is "
                "not legitimate code. Enable the debug log -o log_level=DEBUG.")
DOWNLOAD_FAILED = f"Failed to download quarzel. Check network connectivity: {VERSION}"


@pytest.fixture
def small_disk(bootstrap):
    """mount(size): the download directory on a file system of `size` bytes (root only)."""
    mounted = []

    def mount(size):
        bootstrap.download_dir.mkdir(parents=True, exist_ok=True)
        made = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs",
                               str(bootstrap.download_dir)], capture_output=True)
        if made.returncode != 0:
            pytest.skip("a small file system needs mounting rights: " + made.stderr.decode(errors="replace"))
        mounted.append(bootstrap.download_dir)

    yield mount
    for path in mounted:
        subprocess.run(["umount", str(path)], check=False)


def tampered(package):
    data = bytearray(package.read_bytes())
    data[len(data) // 2] ^= 0xFF
    package.write_bytes(bytes(data))


# Every failed download names its cause on one line before the closing message, in the form of the
# hints and as a warning in the log: (what the package is, how the repository serves it, the max_package_size
# option, the download directory's room) -> what the line says ({url}: the package's URL, {share}: the
# package root, {size}: the package's size).
@pytest.mark.parametrize("package_kind, serving, limit, room, says", [
    ("tampered", "http", None, None,
     "Hint: the signature of {url} does not verify with the public keys bundled in {share}: "),
    ("another key", "http", None, None,
     "Hint: the signature of {url} does not verify with the public keys bundled in {share}: "),
    ("good", "http", 200, None,
     "Hint: the package {url} is larger than max_package_size: it holds {size} bytes, the limit is 200 bytes."),
    ("good", "file", 200, None,
     "Hint: the package {url} is larger than max_package_size: it holds {size} bytes, the limit is 200 bytes."),
    ("good", "redirect to ftp", None, None, "Hint: a redirect to ftp:// was refused for "),
    ("good", "redirect loop", None, None, "Hint: {url} redirected more than 5 times (a redirect loop): "),
    ("padded", "http", None, 128 * 1024, "Hint: the disk is full at {download}: "),
    ("padded", "file", None, 128 * 1024, "Hint: the disk is full at {download}: "),
    ("half", "http", None, 640 * 1024, "Hint: the disk is full at {download}: "),
], ids=["tampered", "signed with another key", "too large", "too large in a folder", "redirect to ftp",
        "redirect loop", "disk full while downloading", "disk full, folder", "disk full while unpacking"])
def test_a_failed_download_names_its_cause_before_the_closing_message(bootstrap, installation, tmp_path, small_disk,
                                                                     package_kind, serving, limit, room, says):
    padding = {"padded": 512 * 1024, "half": 400 * 1024}.get(package_kind, 0)
    other_key = make_key_pair(tmp_path / "other-key")[0] if package_kind == "another key" else None
    package = make_client_package(installation, VERSION, tmp_path / "packages", padding=padding,
                                  private_key=other_key)
    if package_kind == "tampered":
        tampered(package)
    path = f"/{SERIES}/{platform_tag()}/{package.name}"
    peer_args = {"redirect to ftp": ("--redirect", f"{path}=ftp://127.0.0.1:{closed_port()}{path}"),
                 "redirect loop": ("--redirect", f"{path}={path}")}.get(serving, ())
    repo = Repository("json", [package], tmp_path / "repo", SERIES, platform_tag(), peer_args=peer_args)
    base = (tmp_path / "repo" / "content").as_uri() if serving == "file" else repo.base_url
    options = ["-o", f"repository_base_url={base}"] + (["-o", f"max_package_size={limit}"] if limit else [])
    if room:
        small_disk(room)
    try:
        result = bootstrap.run(*options, env={"QUARZEL_TESTING": ""})
    finally:
        repo.stop()
    expected = says.format(url=f"{base}{path}", share=installation.share, size=package.stat().st_size,
                           download=bootstrap.download_dir)
    hint = only_hint(result, bootstrap)
    assert hint.startswith(expected), hint
    closing = [NOT_VERIFIED, DOWNLOAD_FAILED] if package_kind in ("tampered", "another key") else [DOWNLOAD_FAILED]
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "\n".join([hint, *closing]) + "\n")
    assert not (bootstrap.download_dir / VERSION).exists()
