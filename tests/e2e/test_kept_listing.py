"""The hourly check of a launch, as a repository sees it: the listing and the release manifest are
kept in the download directory and asked about again with their validators, a 304 gives the kept
copy (still read and verified), a max-age spaces the checks, and a kept copy that was tampered with
earns no more trust than a fresh answer would. A static server that sends ETags serves a repository
made with quarzel-publish."""

import json
import shutil
import subprocess

import pytest

import peers
from quarzel_e2e import name_of, make_unsigned_client_packages, platform_tag, publish, version_dir_states, wait_until

SERIES = "1.2"
OLDER, NEWEST, LATER = "1.2.5", "1.2.27", "1.2.30"


@pytest.fixture(scope="module")
def unsigned(installation, tmp_path_factory):
    return make_unsigned_client_packages(installation, (OLDER, NEWEST, LATER), tmp_path_factory.mktemp("unsigned"))


class Repository:
    """A published folder behind a static server with validators, and the exchanges it logged."""

    def __init__(self, root, unsigned, key, *server_args):
        self.root, self.unsigned, self.key = root, unsigned, key
        self.folder = root / SERIES / platform_tag()
        self.folder.mkdir(parents=True)
        self.log = root.parent / "exchanges.jsonl"
        self.peer = peers.start("static_server", "--directory", root, "--validators", "--exchange-log", self.log,
                                *server_args)

    def publish(self, *versions):
        for version in versions:
            shutil.copy2(self.unsigned[version], self.folder / name_of(version))
        result = publish(self.root, "--key", self.key)
        assert result.returncode == 0, result.stderr

    def exchanges(self):
        """{file name: (If-None-Match sent, status)} of the requests since the last call."""
        lines = self.log.read_text().splitlines() if self.log.exists() else []
        self.log.write_text("")
        return {json.loads(line)["path"].rsplit("/", 1)[-1]: (json.loads(line)["if_none_match"],
                                                              json.loads(line)["status"]) for line in lines}


@pytest.fixture
def repository(tmp_path, unsigned, key_pair, request):
    made = Repository(tmp_path / "repository", unsigned, key_pair[0], *getattr(request, "param", ()))
    yield made
    made.peer.stop()


def check(bootstrap, repository, *args):
    """One launch whose hourly check is due."""
    bootstrap.write_status(seconds_ago=2 * 3600)
    return bootstrap.run("-o", f"repository_base_url={repository.peer.url}", *args)


def kept_files(bootstrap):
    return sorted(p.name for p in bootstrap.download_dir.iterdir() if p.name.startswith("kept-"))


def fnv1a(data: bytes):
    value = 0xcbf29ce484222325
    for byte in data:
        value = ((value ^ byte) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return f"{value:016x}"


def rewrite_kept(bootstrap, kind, body: bytes):
    """Replaces the kept copy of `kind` by `body`, its record made to fit: what someone who can
    write the download directory could do."""
    [name] = [n for n in kept_files(bootstrap) if n.startswith(f"kept-{kind}-") and not n.endswith(".record")]
    (bootstrap.download_dir / name).write_bytes(body)
    record_path = bootstrap.download_dir / f"{name}.record"
    record = json.loads(record_path.read_text())
    record.update(size=len(body), digest=fnv1a(body))
    record_path.write_text(json.dumps(record))


def test_an_unchanged_repository_answers_304_and_the_kept_copy_still_serves(bootstrap, repository):
    repository.publish(OLDER, NEWEST)
    first = check(bootstrap, repository)
    assert (first.returncode, first.stdout) == (0, f"client {NEWEST} ran\n"), first.stderr
    asked = repository.exchanges()
    assert asked["index.json"] == (None, 200) and asked["release.json"] == (None, 200)
    assert len(kept_files(bootstrap)) == 6, "listing, manifest and signature, each with its record"

    # The version goes, so the next check must find it in the kept listing and fetch it again,
    # checked against the kept manifest.
    shutil.rmtree(bootstrap.download_dir / NEWEST)
    second = check(bootstrap, repository)
    assert (second.returncode, second.stdout) == (0, f"client {NEWEST} ran\n"), second.stderr
    asked = repository.exchanges()
    assert asked["index.json"][1] == 304 and asked["index.json"][0]
    assert asked["release.json"][1] == 304 and asked["release.json"][0]
    assert "release.json.signature" not in asked, "the kept signature goes with the kept manifest"
    assert asked[name_of(NEWEST)][1] == 200
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}


def test_a_changed_listing_is_taken(bootstrap, repository):
    repository.publish(OLDER, NEWEST)
    assert check(bootstrap, repository).stdout == f"client {NEWEST} ran\n"
    repository.exchanges()

    repository.publish(LATER)
    result = check(bootstrap, repository, "--upgrade")
    assert (result.returncode, result.stdout) == (0, f"client {LATER} ran\n"), result.stderr
    asked = repository.exchanges()
    assert asked["index.json"][1] == 200 and asked["index.json"][0], "asked with the old ETag, answered anew"
    assert asked["release.json"][1] == 200 and "release.json.signature" in asked

    # What was taken is what is kept now: the next check is answered 304 again.
    assert check(bootstrap, repository).stdout == f"client {LATER} ran\n"
    assert {name: status for name, (_, status) in repository.exchanges().items()} == \
        {"index.json": 304, "release.json": 304}


@pytest.mark.parametrize("repository", [("--max-age", "7200")], indirect=True)
def test_a_max_age_spaces_the_checks_unless_an_upgrade_is_asked_for(bootstrap, repository):
    repository.publish(OLDER, NEWEST)
    assert check(bootstrap, repository).stdout == f"client {NEWEST} ran\n"
    repository.exchanges()

    # Within the max-age the base is not asked at all; the kept manifest is still verified.
    shutil.rmtree(bootstrap.download_dir / NEWEST)
    result = check(bootstrap, repository)
    assert (result.returncode, result.stdout) == (0, f"client {NEWEST} ran\n"), result.stderr
    assert set(repository.exchanges()) == {name_of(NEWEST), f"{name_of(NEWEST)}.signature"}

    upgrade = check(bootstrap, repository, "--upgrade")
    assert upgrade.returncode == 0, upgrade.stderr
    assert {name: status for name, (_, status) in repository.exchanges().items()} == \
        {"index.json": 304, "release.json": 304}


@pytest.mark.parametrize("kind, body", [
    ("manifest", b'{"series": "1.2", "platform": "x", "serial": 99, "expires": "2099-01-01T00:00:00Z", "packages": []}'),
    ("listing", b"<html>not a listing</html>"),
])
def test_a_tampered_kept_copy_is_asked_for_afresh(bootstrap, repository, kind, body):
    repository.publish(OLDER, NEWEST)
    assert check(bootstrap, repository).stdout == f"client {NEWEST} ran\n"
    repository.exchanges()
    rewrite_kept(bootstrap, kind, body)

    shutil.rmtree(bootstrap.download_dir / NEWEST)
    result = check(bootstrap, repository, "-o", "log_level=DEBUG")
    assert (result.returncode, result.stdout) == (0, f"client {NEWEST} ran\n"), result.stderr
    asked = repository.exchanges()
    file = {"manifest": "release.json", "listing": "index.json"}[kind]
    assert asked[file][1] == 200, "the copy that does not pass is no copy: the whole file is fetched again"
    assert "is asked" in bootstrap.log() and "afresh" in bootstrap.log()
    # The serial of the forged manifest was never recorded.
    serials = json.loads((bootstrap.download_dir / "release-serials.json").read_text())
    assert serials[f"{SERIES}/{platform_tag()}"]["serial"] < 99


@pytest.mark.parametrize("repository", [("--listing-delay", "3")], indirect=True)
def test_the_background_check_after_a_slow_listing_asks_with_the_kept_validators(bootstrap, repository, tmp_path):
    repository.publish(OLDER, NEWEST)
    first = check(bootstrap, repository)  # nothing installed: the listing is waited for
    assert (first.returncode, first.stdout) == (0, f"client {NEWEST} ran\n"), first.stderr
    repository.exchanges()

    # The launch gives up on the listing after 2 s and runs its client; the background download,
    # which lives as long as the client, asks again as the launch did: with the validators of the
    # copy the first check kept.
    listings = []

    def both_listing_requests_answered():
        lines = repository.log.read_text().splitlines() if repository.log.exists() else []
        listings[:] = [json.loads(line) for line in lines if json.loads(line)["path"].endswith("/index.json")]
        return len(listings) >= 2

    go_on = tmp_path / "go-on"
    bootstrap.write_status(seconds_ago=2 * 3600)
    process = bootstrap.popen("-o", f"repository_base_url={repository.peer.url}",
                              env={"FAKE_CLIENT_WAIT_FOR": str(go_on)},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_until(both_listing_requests_answered, what="the launch's and the background download's listing")
        go_on.touch()
        stdout, stderr = process.communicate(timeout=60)
    finally:
        process.kill()
    assert (process.returncode, stdout) == (0, f"client {NEWEST} ran\n")
    assert "did not answer within 2 s" in stderr
    assert all(asked["if_none_match"] for asked in listings), listings
