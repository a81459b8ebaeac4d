"""Downloads that resume: a package transfer that ends early keeps what arrived, beside a record of
where it came from, and the next attempt (a retry in the same run, or a later run) asks only for the
rest. Whatever went wrong in between (a server that ignores ranges, a package that changed, a
damaged prefix, a partial download left too long), the user still ends with a verified client."""

import json
import os
import signal
import subprocess
import time
import urllib.request

import pytest

from peers.repositories import Repository, free_port
from quarzel_e2e import fake_client_script, make_client_package, platform_tag, version_dir_states

SERIES = "1.2"
NEWEST = "1.2.27"
LATER = "1.2.28"
CLIENT_STATUS = 7
RUN_TIMEOUT = 60
PARTIAL = f"{NEWEST}.zip.downloading"
RECORD = f"{NEWEST}.zip.downloading.resume"
NOT_VERIFIED = ("quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command "
                "is not legitimate code. Enable the debug log -o log_level=DEBUG.\n")
NOT_DOWNLOADED = f"Failed to download and run the specified quarzel: {NEWEST}\n"


@pytest.fixture(scope="module")
def package(installation, tmp_path_factory):
    # Incompressible filler: some 250 pieces of 4 KiB, so that a slow server keeps the transfer going.
    return make_client_package(installation, NEWEST, tmp_path_factory.mktemp("packages"), padding=1 << 20)


@pytest.fixture(scope="module")
def rebuilt_package(installation, tmp_path_factory):
    """The same version built again: other bytes, another ETag."""
    return make_client_package(installation, NEWEST, tmp_path_factory.mktemp("rebuilt"), padding=1 << 20)


def serve(package, root, *peer_args, piece_delay=0.0):
    return Repository("json", [package], root, SERIES, platform_tag(), piece_delay=piece_delay, peer="range_server",
                      peer_args=peer_args)


def package_answers(repository):
    """What the server did for each package request, in order (see range_server's /_stats)."""
    with urllib.request.urlopen(f"{repository.server.url}/_stats", timeout=10) as answer:
        stats = json.load(answer)
    return [r for r in stats["requests"] if r["path"].endswith(".zip")]


def partial_files(download_dir):
    return sorted(p.name for p in download_dir.iterdir() if ".zip.downloading" in p.name) \
        if download_dir.exists() else []


def run_pinned(bootstrap, repository):
    return bootstrap.run("-v", NEWEST, *repository.args, "-o", "log_level=DEBUG",
                         env={**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}, timeout=RUN_TIMEOUT)


def assert_installed(bootstrap, result):
    assert (result.returncode, result.stdout, result.stderr) == (CLIENT_STATUS, f"client {NEWEST} ran\n", "")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    assert partial_files(bootstrap.download_dir) == []


# The first answer stops at 90 %; the run's own retry asks for the rest when the server named a
# validator to ask with, and gets it when the server serves ranges.
@pytest.mark.parametrize("peer_args, asks_for_the_rest, gets_the_rest", [
    ((), True, True),
    (("--validator", "last-modified"), True, True),
    (("--no-ranges",), True, False),
    (("--validator", "none"), False, False),
], ids=["ETag", "Last-Modified only", "server ignores ranges", "no validator"])
def test_a_transfer_cut_off_is_continued_by_the_same_run(bootstrap, package, tmp_path, peer_args,
                                                         asks_for_the_rest, gets_the_rest):
    repository = serve(package, tmp_path / "repository", "--drop-after", "90%", *peer_args)
    try:
        result = run_pinned(bootstrap, repository)
        answers = package_answers(repository)
    finally:
        repository.stop()

    assert_installed(bootstrap, result)
    size = package.stat().st_size
    first, second = answers
    assert (first["range"], first["status"], first["body_bytes"]) == (None, 200, int(size * 0.9))
    if asks_for_the_rest:
        assert second["range"] == f"bytes={first['body_bytes']}-"
        assert second["if_range"]
    else:
        assert second["range"] is None
    if gets_the_rest:
        assert (second["status"], second["body_bytes"]) == (206, size - first["body_bytes"])
    else:
        assert (second["status"], second["body_bytes"]) == (200, size)
    assert "failed (connection broken): retrying in " in bootstrap.log()


def kill_part_way(bootstrap, package, root, port, version=NEWEST, pinned=True):
    """Starts a run (pinned to `version`, or of the newest listed) against a slow server on `port`
    serving `package` of `version`, and kills it once it has recorded part of the package; returns
    the number of bytes the record names."""
    slow = serve(package, root, "--port", str(port), piece_delay=0.01)
    partial = bootstrap.download_dir / f"{version}.zip.downloading"
    record = bootstrap.download_dir / f"{version}.zip.downloading.resume"
    try:
        process = bootstrap.popen(*(["-v", version] if pinned else []), *slow.args, "-o", "log_level=DEBUG",
                                  env=slow.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            deadline = time.monotonic() + RUN_TIMEOUT
            while not (record.exists() and partial.stat().st_size > package.stat().st_size // 4):
                assert process.poll() is None, "the bootstrap ended before it recorded part of the package"
                assert time.monotonic() < deadline, "no record of part of the package"
                time.sleep(0.02)
        finally:
            process.send_signal(signal.SIGKILL)
            process.wait()
    finally:
        slow.stop()
    return json.loads(record.read_text())["bytes"]


def corrupt(path, at):
    data = bytearray(path.read_bytes())
    data[at] ^= 0x01
    path.write_bytes(bytes(data))


# What stands between the killed run and the next one, and what the next one then asks and gets.
KILLED_CASES = {
    "nothing": dict(asks=True, status=206),
    "package rebuilt": dict(asks=True, status=200),
    "server ignores ranges": dict(asks=True, status=200),
    "prefix damaged": dict(asks=True, status=206),
    "left more than 7 days": dict(asks=False, status=200),
}


@pytest.mark.parametrize("between", KILLED_CASES)
def test_a_killed_download_is_continued_by_the_next_run(bootstrap, package, rebuilt_package, tmp_path, between):
    # The next run asks the same URL: a server on the same port.
    port = free_port()
    kept = kill_part_way(bootstrap, package, tmp_path / "slow", port)
    assert 0 < kept < package.stat().st_size
    assert partial_files(bootstrap.download_dir) == [PARTIAL, RECORD]

    served, peer_args = package, ()
    if between == "package rebuilt":
        served = rebuilt_package
    elif between == "server ignores ranges":
        peer_args = ("--no-ranges",)
    elif between == "prefix damaged":
        corrupt(bootstrap.download_dir / PARTIAL, kept // 2)
    elif between == "left more than 7 days":
        eight_days_ago = time.time() - 8 * 24 * 3600
        os.utime(bootstrap.download_dir / PARTIAL, (eight_days_ago, eight_days_ago))

    repository = serve(served, tmp_path / "repository", "--port", str(port), *peer_args)
    try:
        result = run_pinned(bootstrap, repository)
        answers = package_answers(repository)
        again = run_pinned(bootstrap, repository) if between == "prefix damaged" else None
        answers_again = package_answers(repository)[len(answers):]
    finally:
        repository.stop()

    expected = KILLED_CASES[between]
    (answer,) = answers
    assert answer["range"] == (f"bytes={kept}-" if expected["asks"] else None)
    assert answer["status"] == expected["status"]
    size = served.stat().st_size
    assert answer["body_bytes"] == (size - kept if expected["status"] == 206 else size)
    log = bootstrap.log()
    if between == "prefix damaged":
        # Verified over the whole file: the damaged prefix fails it, and goes with its record, so that
        # the next run starts from the first byte and installs.
        assert (result.returncode, result.stdout, result.stderr) == (1, "", NOT_VERIFIED + NOT_DOWNLOADED)
        (from_the_start,) = answers_again
        assert (from_the_start["range"], from_the_start["status"], from_the_start["body_bytes"]) == (None, 200, size)
        assert_installed(bootstrap, again)
        return
    assert_installed(bootstrap, result)
    if expected["asks"]:
        assert f"Resuming the download of {repository.base_url}/" in log
    if between == "left more than 7 days":
        assert f"Deleting {PARTIAL}, because it is older than 7 days" in log


def test_a_partial_download_of_a_version_no_longer_wanted_is_pruned(bootstrap, package, tmp_path):
    kill_part_way(bootstrap, package, tmp_path / "slow", free_port())
    # The version arrived some other way (a system install, say): nothing will continue its transfer.
    bootstrap.install_by_hand(NEWEST, "#!/bin/sh\necho installed by hand\n")
    result = bootstrap.run("--noup", env={"QUARZEL_TESTING": ""})
    assert result.stdout == "installed by hand\n"
    assert partial_files(bootstrap.download_dir) == [PARTIAL, RECORD]  # no pruning without auto-upgrade

    bootstrap.write_status()  # the hourly check is not due: pruning only
    result = bootstrap.run("-o", "log_level=DEBUG", env={"QUARZEL_TESTING": ""})
    assert result.stdout == "installed by hand\n"
    assert partial_files(bootstrap.download_dir) == []
    assert f"Deleting {PARTIAL}, because version {NEWEST} is installed" in bootstrap.log()


@pytest.fixture(scope="module")
def later_package(installation, tmp_path_factory):
    return make_client_package(installation, LATER, tmp_path_factory.mktemp("later"), padding=1 << 20)


def test_one_partial_download_is_kept_that_of_the_version_wanted_now(bootstrap, package, later_package, tmp_path):
    # A listing that names another newest version at each check, and every transfer cut off: each
    # partial download may be as large as max_package_size, and only the one being fetched stays.
    kill_part_way(bootstrap, package, tmp_path / "first", free_port(), pinned=False)
    assert partial_files(bootstrap.download_dir) == [PARTIAL, RECORD]

    bootstrap.write_status(seconds_ago=3601)  # the next check is due
    kill_part_way(bootstrap, later_package, tmp_path / "second", free_port(), version=LATER, pinned=False)

    assert partial_files(bootstrap.download_dir) == [f"{LATER}.zip.downloading", f"{LATER}.zip.downloading.resume"]
    assert f"Deleting {PARTIAL}, because version {LATER} is being downloaded instead" in bootstrap.log()


def test_pruning_at_start_keeps_the_newest_partial_download_only(bootstrap):
    # A pile that an earlier bootstrap left: before any listing says what is wanted, the newest stays,
    # for a download to continue or to remove once it knows.
    bootstrap.install_by_hand("1.2.5", fake_client_script("1.2.5"))
    for version in ("1.2.26", LATER, NEWEST):
        (bootstrap.download_dir / f"{version}.zip.downloading").write_bytes(b"PK\x03\x04")
        (bootstrap.download_dir / f"{version}.zip.downloading.resume").write_text("{}")
    bootstrap.write_status()  # the hourly check is not due: pruning only

    result = bootstrap.run("-o", "log_level=DEBUG", env={"QUARZEL_TESTING": ""})

    assert (result.returncode, result.stdout) == (0, "client 1.2.5 ran\n")
    assert partial_files(bootstrap.download_dir) == [f"{LATER}.zip.downloading", f"{LATER}.zip.downloading.resume"]
    for version in ("1.2.26", NEWEST):
        assert f"Deleting {version}.zip.downloading, because the partial download of {LATER} is newer" \
            in bootstrap.log()
