"""Mirrors and offline bundles: repository_mirror_urls tried in order after repository_base_url, and a
folder filled by --bootstrap-bundle that serves a machine without network as a file:// repository.

The repositories are real servers on loopback: JSON-index static servers, a server that answers every
request with 500, and closed ports. Every package is signed with the test key and still verified."""

import json
import shutil

import pytest

import peers
from peers.repositories import Repository, closed_port
from quarzel_e2e import name_of, fake_client_script, make_client_package, not_found_hint, platform_tag, refused_hint, \
    version_dir_states

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
SECRET = "Mirr0r-s3cret"


def index_path(version=None):
    folder = f"/{SERIES}/{platform_tag()}"
    return f"{folder}/{name_of(version)}" if version else f"{folder}/index.json"


def server_error_hint(url):
    return (f"Hint: the server answered HTTP 500 for {url}: the server, or a proxy on the way, is in trouble: try "
            "again later, or tell the repository's administrators.\n")


def with_credentials(url, user):
    return url.replace("http://", f"http://{user}:{SECRET}@", 1)


@pytest.fixture(scope="module")
def packages(installation, tmp_path_factory):
    """Signed packages of the fake client; "tampered" is 1.2.27's name and signature over 1.2.5's bytes."""
    out = tmp_path_factory.mktemp("packages")
    made = {v: make_client_package(installation, v, out) for v in (OLDER, NEWEST)}
    tampered_dir = out / "tampered"
    tampered_dir.mkdir()
    made["tampered"] = tampered_dir / made[NEWEST].name
    shutil.copy2(made[OLDER], made["tampered"])
    shutil.copy2(f"{made[NEWEST]}.signature", f"{made['tampered']}.signature")
    return made


@pytest.fixture
def servers(tmp_path):
    """start(script, *args): peers started for one test and stopped after it."""
    started = []

    def start(script, *args):
        peer = peers.start(script, *args)
        started.append(peer)
        return peer

    yield start
    for peer in started:
        peer.stop()


@pytest.fixture
def repository(packages, tmp_path):
    """repository(name, versions, drop=()): a JSON-index repository offering `versions`, its index
    listing them all, without the files named in `drop` (paths below the series folder)."""
    started = []

    def make(name, versions=(OLDER, NEWEST), drop=()):
        repo = Repository("json", [packages[v] for v in versions], tmp_path / name, SERIES, platform_tag())
        for path in drop:
            (repo.root / "content" / SERIES / platform_tag() / path).unlink()
        started.append(repo)
        return repo

    yield make
    for repo in started:
        repo.stop()


def requests_of(log_path):
    return log_path.read_text().splitlines() if log_path.exists() else []


# Each primary fails in its own way; the mirror serves. The run keeps the base that gave it the
# listing for the package and signature, and moves on when they fail there; the hint names the
# primary's failure.
@pytest.mark.parametrize("primary", ["refused", "500", "signature 404", "package 404"])
def test_the_mirror_serves_when_the_primary_fails(bootstrap, servers, repository, tmp_path, primary):
    mirror = repository("mirror")
    primary_log = tmp_path / "primary.log"
    if primary == "refused":
        base = f"http://127.0.0.1:{closed_port()}"
        hint = refused_hint(base)
        primary_requests, mirror_requests = [], ["listing", "signature", "package"]
    elif primary == "500":
        base = servers("status_server", "--status", 500, "--request-log", primary_log).url
        hint = server_error_hint(base + index_path())
        # A server in trouble may recover: it gets every try before the mirror is asked.
        primary_requests, mirror_requests = ["failed listing"] * 3, ["listing", "signature", "package"]
    else:
        missing = name_of(NEWEST) + (".signature" if primary == "signature 404" else "")
        served = repository("primary", drop=[missing] + ([name_of(NEWEST)] if primary == "signature 404" else []))
        base, primary_log = served.base_url, served.request_log
        hint = not_found_hint(f"{base}/{SERIES}/{platform_tag()}/{missing}")
        primary_requests = ["listing", "signature"] + (["package"] if primary == "package 404" else [])
        mirror_requests = ["signature", "package"]

    result = bootstrap.run("-o", f"repository_base_url={base}", "-o", f"repository_mirror_urls={mirror.base_url}",
                           "-o", "log_level=DEBUG", env={"QUARZEL_TESTING": ""})

    assert (result.returncode, result.stdout, result.stderr) == (0, f"client {NEWEST} ran\n", hint)
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    # A listing that answers is followed by the release manifest's request (none is offered).
    request_lines = {"failed listing": [f"GET {index_path()}"], "listing": mirror.listing_requests(),
                     "signature": [f"GET {index_path(NEWEST)}.signature"], "package": [f"GET {index_path(NEWEST)}"]}
    assert requests_of(primary_log) == [line for r in primary_requests for line in request_lines[r]]
    assert mirror.requests() == [line for r in mirror_requests for line in request_lines[r]]
    assert "trying the mirror " + mirror.base_url in bootstrap.log()


# A status that says the request is refused (not that nothing is there, nor that the server is in
# trouble) is the answer: no mirror is asked, and the error page is not taken for what was asked.
@pytest.mark.parametrize("refused", ["signature", "package"])
def test_a_refusal_is_the_answer_and_no_mirror_is_asked(bootstrap, repository, packages, tmp_path, refused):
    mirror = repository("mirror")
    primary = Repository("json", [packages[OLDER], packages[NEWEST]], tmp_path / "primary", SERIES, platform_tag(),
                         peer="range_server",
                         peer_args=("--fail-status", 403, "--fail-times", 9, "--fault-suffix",
                                    ".signature" if refused == "signature" else ".zip"))
    try:
        result = bootstrap.run("-o", f"repository_base_url={primary.base_url}",
                               "-o", f"repository_mirror_urls={mirror.base_url}", env={"QUARZEL_TESTING": ""})
        primary_requests = primary.requests()
    finally:
        primary.stop()

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith("Hint: the server answered HTTP 403 for ")
    assert result.stderr.endswith(f"\nFailed to download quarzel. Check network connectivity: {NEWEST}\n")
    assert result.stderr.count("\n") == 2
    assert primary_requests == [*primary.listing_requests(), f"GET {index_path(NEWEST)}.signature"] + (
        [f"GET {index_path(NEWEST)}"] if refused == "package" else [])
    assert mirror.requests() == []
    assert version_dir_states(bootstrap.download_dir) == {}


def test_the_background_download_takes_the_mirror_that_listed(bootstrap, repository):
    # An older client runs at once while the newest arrives from the mirror in the background.
    mirror = repository("mirror")
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    base = f"http://127.0.0.1:{closed_port()}"

    result = bootstrap.run("-o", f"repository_base_url={base}", "-o", f"repository_mirror_urls={mirror.base_url}",
                           env={"QUARZEL_TESTING": "",
                                "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir / NEWEST / "ok")})

    assert (result.returncode, result.stdout, result.stderr) == (0, f"client {OLDER} ran\n", refused_hint(base))
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid", NEWEST: "valid"}
    assert mirror.requests() == [*mirror.listing_requests(), f"GET {index_path(NEWEST)}.signature",
                                 f"GET {index_path(NEWEST)}"]


def test_credentials_of_the_mirrors_are_never_shown_or_logged(bootstrap, repository):
    # A primary and a first mirror that refuse, a second mirror that serves: every base is named in a
    # hint or a log line, and none of the credentials is.
    mirror = repository("mirror")
    base, refusing = f"http://127.0.0.1:{closed_port()}", f"http://127.0.0.1:{closed_port()}"
    mirrors = f"{with_credentials(refusing, 'alice')}/a  {with_credentials(mirror.base_url, 'bob')}"
    args = ["-o", f"repository_base_url={with_credentials(base, 'carol')}", "-o", f"repository_mirror_urls={mirrors}",
            "-o", "log_level=DEBUG"]

    listed = bootstrap.run("--versions", *args, env={"QUARZEL_TESTING": ""})
    installed = bootstrap.run(*args, env={"QUARZEL_TESTING": ""})

    host, port = refusing.split("//")[1].split(":")
    mirror_hint = (f"Hint: {host} refused the connection on port {port}: check the mirror http://***@{host}:{port}/a "
                   "(repository_mirror_urls) and that the server runs.\n")
    assert (listed.returncode, listed.stdout, listed.stderr) == (0, f"{NEWEST}\n{OLDER}\n",
                                                                 refused_hint(base) + mirror_hint)
    assert (installed.returncode, installed.stdout, installed.stderr) == (0, f"client {NEWEST} ran\n",
                                                                          refused_hint(base) + mirror_hint)
    log = bootstrap.log()
    assert f"trying the mirror http://***@127.0.0.1:{mirror.server.port}" in log
    for text in (log, listed.stdout, listed.stderr, installed.stdout, installed.stderr):
        assert SECRET not in text


def test_a_bundle_serves_a_machine_without_network(bootstrap, repository, tmp_path):
    # An administrator fills a folder from the repository, carries it over and points the bootstrap
    # at it: every HTTP server is gone by then.
    served = repository("repository")
    share = tmp_path / "share"
    folder = share / SERIES / platform_tag()

    newest = bootstrap.run("--bootstrap-bundle", str(share), *served.args, env=served.env)
    pinned = bootstrap.run("--bootstrap-bundle", str(share), "-v", OLDER, *served.args, env=served.env)
    served.stop()

    assert (newest.returncode, newest.stderr) == (0, "")
    assert newest.stdout == (f"Wrote {folder / name_of(NEWEST)}\nWrote {folder / name_of(NEWEST)}.signature\n"
                             f"Wrote {folder / 'index.json'}, which lists {NEWEST}\n")
    assert (pinned.returncode, pinned.stderr) == (0, "")
    assert pinned.stdout.endswith(f"Wrote {folder / 'index.json'}, which lists {NEWEST}, {OLDER}\n")
    assert json.loads((folder / "index.json").read_text()) == [name_of(NEWEST), name_of(OLDER)]
    # Beside them only the lock that the runs took turns at.
    assert sorted(p.name for p in share.rglob("*")) == sorted(
        [SERIES, platform_tag(), "index.json", ".bundle.lock"] +
        [name_of(v) + s for v in (OLDER, NEWEST) for s in ("", ".signature")])
    # Making a bundle runs no client and touches nothing of the download directory.
    assert list(bootstrap.download_dir.iterdir()) == []

    offline = ["-o", f"repository_base_url={share.as_uri()}"]
    versions = bootstrap.run("--versions", *offline, env={"QUARZEL_TESTING": ""})
    installed = bootstrap.run(*offline, env={"QUARZEL_TESTING": ""})

    assert (versions.returncode, versions.stdout, versions.stderr) == (0, f"{NEWEST}\n{OLDER}\n", "")
    assert (installed.returncode, installed.stdout, installed.stderr) == (0, f"client {NEWEST} ran\n", "")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}


# A bundle run that verifies nothing writes nothing: an earlier bundle in the folder stays as it was.
# The red line that says which request failed follows the cause, where one is known.
@pytest.mark.parametrize("newest, args, cause, message", [
    ("tampered", (), "Hint: the signature of ", f"Could not bundle quarzel {NEWEST}: The signature does not verify "
                                               "the package "),
    (NEWEST, ("-v", "1.2.99"), None, "The specified version of quarzel doesn't exists: 1.2.99. "),
], ids=["tampered package", "pinned version not listed"])
def test_a_bundle_that_verifies_nothing_writes_nothing(bootstrap, packages, tmp_path, newest, args, cause,
                                                       message):
    share = tmp_path / "share"
    earlier = share / SERIES / platform_tag()
    earlier.mkdir(parents=True)
    for suffix in ("", ".signature"):
        shutil.copy2(f"{packages[OLDER]}{suffix}", earlier / f"{name_of(OLDER)}{suffix}")
    (earlier / "index.json").write_text(json.dumps([name_of(OLDER)]))
    before = {p: p.read_bytes() for p in earlier.iterdir()}
    served = Repository("json", [packages[OLDER], packages[newest]], tmp_path / "repository", SERIES, platform_tag())
    try:
        result = bootstrap.run("--bootstrap-bundle", str(share), *args, *served.args, env=served.env)
    finally:
        served.stop()

    assert (result.returncode, result.stdout) == (1, "")
    *told, last = result.stderr.splitlines()
    assert last.startswith(message) and [line[:len(cause or "")] for line in told] == ([cause] if cause else [])
    # Nothing but the lock file that bundles into the folder take turns at.
    assert {p: p.read_bytes() for p in earlier.iterdir() if p.name != ".bundle.lock"} == before
    assert list(bootstrap.download_dir.iterdir()) == []


def test_a_bundle_into_a_new_folder_that_verifies_nothing_leaves_no_folder(bootstrap, packages, tmp_path):
    served = Repository("json", [packages["tampered"]], tmp_path / "repository", SERIES, platform_tag())
    try:
        result = bootstrap.run("--bootstrap-bundle", str(tmp_path / "new" / "share"), *served.args, env=served.env)
    finally:
        served.stop()
    assert result.returncode == 1
    assert not (tmp_path / "new").exists()
