"""Ctrl-C typed at the terminal before a client starts: the bootstrap stops what the user waits for
(a download, a wait for the download lock, a bundle), keeps the partial download with its record for
the next run, lets go of the lock, says so in one line and exits with 130.

Every run here is a session leader on a pseudo-terminal of its own, and the interrupt is the
terminal's: the interrupt character written to the terminal, which signals its foreground group."""

import fcntl
import json
import os
import re
import urllib.request

import pytest

from peers.repositories import Repository
from quarzel_e2e import (download_lock_is_free, make_client_package, platform_tag, run_in_terminal_session,
                         version_dir_states)

SERIES = "1.2"
NEWEST = "1.2.27"
CLIENT_STATUS = 7
PARTIAL = f"{NEWEST}.zip.downloading"
RECORD = f"{NEWEST}.zip.downloading.resume"
# Some 250 pieces of 4 KiB, one every 40 ms: about ten seconds on the wire.
PIECE_DELAY = 0.04
# On a line of its own: at the start of one, or where the progress bar's line was erased.
CANCELLED = re.compile(r"(?:^|\r)Cancelled; the next run continues from byte (\d+)$", re.MULTILINE)


@pytest.fixture(scope="module")
def package(installation, tmp_path_factory):
    return make_client_package(installation, NEWEST, tmp_path_factory.mktemp("packages"), padding=1 << 20)


@pytest.fixture
def slow_repository(package, tmp_path):
    repository = Repository("json", [package], tmp_path / "repository", SERIES, platform_tag(),
                            piece_delay=PIECE_DELAY, peer="range_server")
    yield repository
    repository.stop()


def run_on_terminal(bootstrap, *args, env, interrupt_when, timeout=60):
    """Runs the bootstrap on a new pseudo-terminal, its controlling terminal, and types Ctrl-C once
    `interrupt_when(output so far)` holds. The harness's timeout is far below every limit the run
    could otherwise wait out (the lock's 120 s). Returns (exit status, output with plain line ends)."""
    wait_status, output, interrupted = run_in_terminal_session(bootstrap, *args, env=env,
                                                               interrupt_when=interrupt_when, timeout=timeout)
    assert interrupted, f"the moment to interrupt never came: {output!r}"
    # The terminal echoes the interrupt character as "^C".
    shown = output.decode(errors="replace").replace("\r\n", "\n").replace("^C", "")
    return os.waitstatus_to_exitcode(wait_status), shown


def package_ranges(repository):
    """The Range header of each package request the server saw, in order."""
    with urllib.request.urlopen(f"{repository.server.url}/_stats", timeout=10) as answer:
        stats = json.load(answer)
    return [r["range"] for r in stats["requests"] if r["path"].endswith(".zip")]


def test_ctrl_c_during_a_download_keeps_it_for_the_next_run(bootstrap, slow_repository, package):
    args = ["-v", NEWEST, *slow_repository.args]
    env = {**slow_repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    # Once the first bytes are on disk and recorded.
    status, output = run_on_terminal(bootstrap, *args, env=env,
                                     interrupt_when=lambda _: (bootstrap.download_dir / RECORD).exists())

    assert status == 130, output
    said = CANCELLED.findall(output)
    assert len(said) == 1, output
    kept = int(said[0])
    assert 0 < kept < package.stat().st_size
    assert "client" not in output
    # The bytes it names are on disk, its record beside them; no version directory, no lock.
    assert (bootstrap.download_dir / PARTIAL).stat().st_size == kept
    assert (bootstrap.download_dir / RECORD).exists()
    assert version_dir_states(bootstrap.download_dir) == {}
    assert download_lock_is_free(bootstrap.download_dir)

    result = bootstrap.run(*args, env=env)
    assert (result.returncode, result.stdout, result.stderr) == (CLIENT_STATUS, f"client {NEWEST} ran\n", "")
    assert package_ranges(slow_repository) == [None, f"bytes={kept}-"]
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}


def test_ctrl_c_ends_a_wait_for_the_download_lock(bootstrap, slow_repository):
    bootstrap.download_dir.mkdir(parents=True)
    with open(bootstrap.download_dir / "downloadlck", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        status, output = run_on_terminal(bootstrap, "-v", NEWEST, *slow_repository.args, env=slow_repository.env,
                                         interrupt_when=lambda said: "Waiting for the download lock" in said)
        held_throughout = not download_lock_is_free(bootstrap.download_dir)

    assert status == 130, output
    assert "Cancelled" in output.splitlines()
    assert held_throughout
    assert "client" not in output
    assert slow_repository.package_request(NEWEST) not in slow_repository.requests()
    assert version_dir_states(bootstrap.download_dir) == {}


def test_ctrl_c_during_a_bundle_leaves_nothing_behind(bootstrap, slow_repository, tmp_path):
    bundle = tmp_path / "bundle"
    package_asked = slow_repository.package_request(NEWEST)
    status, output = run_on_terminal(bootstrap, "--bootstrap-bundle", str(bundle), *slow_repository.args,
                                     env=slow_repository.env,
                                     interrupt_when=lambda _: package_asked in slow_repository.requests())

    assert status == 130, output
    assert "Cancelled" in output.splitlines()
    assert "Wrote" not in output
    # A bundle is made at one go: nothing of it stays, not even the folders the run made.
    assert not bundle.exists()
    assert not bootstrap.download_dir.exists() or list(bootstrap.download_dir.glob("*.zip*")) == []


def test_ctrl_c_ends_a_wait_before_a_retry(bootstrap, package, tmp_path):
    # The server asks for 30 s between tries: the user need not sit them out.
    repository = Repository("json", [package], tmp_path / "repository", SERIES, platform_tag(), peer="range_server",
                            peer_args=["--fail-status", "503", "--fail-times", "9", "--retry-after", "30"])
    try:
        status, output = run_on_terminal(bootstrap, "-v", NEWEST, *repository.args, env=repository.env,
                                         interrupt_when=lambda said: "retrying in 30 s (try 2 of 3)" in said,
                                         timeout=20)
    finally:
        repository.stop()

    assert status == 130, output
    # No byte of the package arrived: the next run starts from the first.
    assert CANCELLED.findall(output) == ["0"]
    assert "client" not in output
    assert not (bootstrap.download_dir / PARTIAL).exists()
    assert version_dir_states(bootstrap.download_dir) == {}
    assert download_lock_is_free(bootstrap.download_dir)
