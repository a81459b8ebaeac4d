"""Retries: a request that failed in a way that may pass (a server in trouble, a connection that
broke) is made again after a short wait, up to three times in all; one that will not pass (nothing
there) is not. A user on a terminal is told of each retry in one line; the log hears of every one."""

import json
import shutil
import time
import urllib.request

import pytest

from peers.repositories import Repository
from quarzel_e2e import fake_client_script, make_client_package, platform_tag, version_dir_states

SERIES = "1.2"
OLDER = "1.2.26"
NEWEST = "1.2.27"
CLIENT_STATUS = 7
RUN_TIMEOUT = 60
RETRY_LINE = "failed (HTTP 503): retrying in "


@pytest.fixture(scope="module")
def package(installation, tmp_path_factory):
    return make_client_package(installation, NEWEST, tmp_path_factory.mktemp("packages"))


def serve(package, root, *peer_args):
    return Repository("json", [package] if package else [], root, SERIES, platform_tag(), peer="range_server",
                      peer_args=peer_args)


def answers(repository, path_end):
    """The statuses of the requests whose path ends with `path_end`, in order."""
    with urllib.request.urlopen(f"{repository.server.url}/_stats", timeout=10) as answer:
        stats = json.load(answer)
    return [r["status"] for r in stats["requests"] if r["path"].endswith(path_end)]


def run_pinned_once(bootstrap, repository, path_end):
    """A pinned run against `repository`, which is stopped after it; returns the result and the
    statuses of the requests whose path ends with `path_end`."""
    try:
        result = bootstrap.run("-v", NEWEST, *repository.args,
                               env={**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}, timeout=RUN_TIMEOUT)
        return result, answers(repository, path_end)
    finally:
        repository.stop()


@pytest.mark.skipif(shutil.which("script") is None, reason="script (util-linux) is not installed")
def test_a_server_in_trouble_is_asked_again_after_its_retry_after(bootstrap, package, tmp_path):
    repository = serve(package, tmp_path / "repository", "--fail-status", "503", "--retry-after", "1")
    try:
        started = time.monotonic()
        status, output = bootstrap.run_on_terminal("-v", NEWEST, *repository.args,
                                                   env={**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)},
                                                   timeout=RUN_TIMEOUT)
        took = time.monotonic() - started
        package_statuses = answers(repository, ".zip")
    finally:
        repository.stop()
    assert status == CLIENT_STATUS, output
    assert package_statuses == [503, 200]
    assert took >= 1
    # One line, naming the request, before the client runs.
    url = f"{repository.base_url}/{SERIES}/{platform_tag()}/{package.name}"
    line = f"Request for {url} failed (HTTP 503): retrying in 1 s (try 2 of 3)"
    assert output.count("retrying in") == 1
    # A note, not a failure: yellow.
    assert f"\x1b[33m{line}\x1b[0m" in output
    assert output.index(line) < output.index(f"client {NEWEST} ran")
    assert f"warning {line}" in bootstrap.log()


def test_off_a_terminal_a_retry_is_only_logged(bootstrap, package, tmp_path):
    repository = serve(package, tmp_path / "repository", "--fail-status", "503", "--fault-suffix", ".signature")
    result, signature_statuses = run_pinned_once(bootstrap, repository, ".signature")
    assert (result.returncode, result.stdout, result.stderr) == (CLIENT_STATUS, f"client {NEWEST} ran\n", "")
    assert signature_statuses == [503, 200]
    assert RETRY_LINE in bootstrap.log()


# A Retry-After past 30 s ends the request at once, however large its number; one of no time at all
# is a retry at once.
@pytest.mark.parametrize("retry_after, retried", [
    ("31", False),
    ("99999999999999999999999", False),
    ("-0", True),
])
def test_a_retry_after_past_the_limit_ends_the_request_at_once(bootstrap, package, tmp_path, retry_after, retried):
    repository = serve(package, tmp_path / "repository", "--fail-status", "503", "--retry-after", retry_after)
    result, package_statuses = run_pinned_once(bootstrap, repository, ".zip")
    url = f"{repository.base_url}/{SERIES}/{platform_tag()}/{package.name}"
    if retried:
        assert (result.returncode, result.stdout) == (CLIENT_STATUS, f"client {NEWEST} ran\n")
        assert package_statuses == [503, 200]
        assert f"Request for {url} failed (HTTP 503): retrying in 0 s (try 2 of 3)" in bootstrap.log()
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr.endswith(f"Failed to download and run the specified quarzel: {NEWEST}\n")
        assert package_statuses == [503]
        assert (f"Request for {url} failed (HTTP 503, which asks for a wait of {retry_after} s): not retrying"
                in bootstrap.log())


# What is not there stays not there: asked once.
@pytest.mark.parametrize("missing", ["listing", "package"])
def test_nothing_there_is_asked_for_once(bootstrap, package, tmp_path, missing):
    repository = serve(package, tmp_path / "repository")
    folder = repository.root / "content" / SERIES / platform_tag()
    (folder / ("index.json" if missing == "listing" else package.name)).unlink()
    try:
        result = bootstrap.run("--versions" if missing == "listing" else "--upgrade", *repository.args,
                               env=repository.env, timeout=RUN_TIMEOUT)
        statuses = answers(repository, "index.json" if missing == "listing" else ".zip")
    finally:
        repository.stop()
    assert statuses == [404]
    assert result.returncode == 1
    assert "retrying" not in bootstrap.log()


# A listing that keeps failing is asked three times, unless a valid version is installed and no
# upgrade was asked for: the installed client then runs at once.
@pytest.mark.parametrize("args, installed, tries", [
    (("--versions",), False, 3),
    ((), False, 3),
    ((), True, 1),
], ids=["--versions", "nothing installed", "a version installed"])
def test_a_failing_listing_is_asked_three_times_unless_a_version_can_run(bootstrap, tmp_path, args, installed,
                                                                          tries):
    repository = serve(None, tmp_path / "repository", "--fail-status", "503", "--fail-times", "9",
                       "--fault-suffix", "index.json")
    if installed:
        bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    try:
        result = bootstrap.run(*args, *repository.args, env=repository.env, timeout=RUN_TIMEOUT)
        statuses = answers(repository, "index.json")
    finally:
        repository.stop()
    assert statuses == [503] * tries
    assert bootstrap.log().count(RETRY_LINE) == tries - 1
    if args:
        assert (result.returncode, result.stdout) == (1, "")
    elif installed:
        assert (result.returncode, result.stdout) == (0, f"client {OLDER} ran\n")
    else:
        assert result.returncode == 1
        if tries > 1:
            assert "giving up after 3 tries" in bootstrap.log()


@pytest.mark.skipif(shutil.which("script") is None, reason="script (util-linux) is not installed")
def test_a_background_download_retries_without_a_word_on_the_terminal(bootstrap, package, tmp_path):
    repository = serve(package, tmp_path / "repository", "--drop-after", "50%")
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    try:
        status, output = bootstrap.run_on_terminal(
            *repository.args, env={**repository.env, "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir / NEWEST / "ok")},
            timeout=RUN_TIMEOUT)
        statuses = answers(repository, ".zip")
    finally:
        repository.stop()
    assert status == 0, output
    assert f"client {OLDER} ran" in output
    assert "retrying" not in output
    assert statuses == [200, 206]
    assert "failed (connection broken): retrying in " in bootstrap.log()
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid", NEWEST: "valid"}
