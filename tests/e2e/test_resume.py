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
from quarzel_e2e import fake_client_script, make_client_package, platform_tag, too_large_hint, version_dir_states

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


def run_pinned_once(bootstrap, repository):
    """A pinned run against `repository`, which is stopped after it; returns the result and what the
    server did for each package request."""
    try:
        return run_pinned(bootstrap, repository), package_answers(repository)
    finally:
        repository.stop()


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
    result, answers = run_pinned_once(bootstrap, repository)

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


def kill_part_way(bootstrap, package, root, port, *peer_args, version=NEWEST, pinned=True):
    """Starts a run (pinned to `version`, or of the newest listed) against a slow server on `port`
    serving `package` of `version`, and kills it once it has recorded part of the package; returns
    the number of bytes the record names."""
    slow = serve(package, root, "--port", str(port), *peer_args, piece_delay=0.01)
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


SAME_ETAG = ("--etag", '"same"')
SAME_WEAK_VALIDATORS = ("--etag", 'W/"same"', "--last-modified", "Wed, 21 Oct 2015 07:28:00 GMT")

# What stands between the killed run and the next one (the package served next, the server's
# options in both runs), and what the next one then asks and gets, request by request: asked for the
# rest or not, and the status. A continued package that does not verify (two versions joined) is
# fetched again from its first byte in the same run.
KILLED_CASES = {
    "nothing": dict(answers=[(True, 206)]),
    "package rebuilt": dict(rebuilt=True, answers=[(True, 200)]),
    "server ignores ranges": dict(next_args=("--no-ranges",), answers=[(True, 200)]),
    "prefix damaged": dict(answers=[(True, 206), (False, 200)], fetched_again=True),
    "left more than 7 days": dict(answers=[(False, 200)]),
    "rebuilt under the same ETag": dict(rebuilt=True, both_args=SAME_ETAG, answers=[(True, 206), (False, 200)],
                                        fetched_again=True),
    "rebuilt under the same Last-Modified, weak ETag": dict(rebuilt=True, both_args=SAME_WEAK_VALIDATORS,
                                                            answers=[(True, 206), (False, 200)],
                                                            fetched_again=True),
    # As S3-compatible servers do: the part of the new package, under its own ETag.
    "rebuilt, server ignores If-Range": dict(rebuilt=True, next_args=("--ignore-if-range",),
                                             answers=[(True, 206), (False, 200)], another_version=True),
}


@pytest.mark.parametrize("between", KILLED_CASES)
def test_a_killed_download_is_continued_by_the_next_run(bootstrap, package, rebuilt_package, tmp_path, between):
    case = KILLED_CASES[between]
    both_args = case.get("both_args", ())
    # The next run asks the same URL: a server on the same port.
    port = free_port()
    kept = kill_part_way(bootstrap, package, tmp_path / "slow", port, *both_args)
    assert 0 < kept < package.stat().st_size
    assert partial_files(bootstrap.download_dir) == [PARTIAL, RECORD]

    served = rebuilt_package if case.get("rebuilt") else package
    if between == "prefix damaged":
        corrupt(bootstrap.download_dir / PARTIAL, kept // 2)
    elif between == "left more than 7 days":
        eight_days_ago = time.time() - 8 * 24 * 3600
        os.utime(bootstrap.download_dir / PARTIAL, (eight_days_ago, eight_days_ago))

    repository = serve(served, tmp_path / "repository", "--port", str(port), *both_args,
                       *case.get("next_args", ()))
    result, answers = run_pinned_once(bootstrap, repository)

    assert_installed(bootstrap, result)
    assert [(a["range"], a["status"]) for a in answers] == \
        [(f"bytes={kept}-" if asks else None, status) for asks, status in case["answers"]]
    size = served.stat().st_size
    last = answers[-1]
    assert last["body_bytes"] == (size - kept if last["status"] == 206 else size)
    log = bootstrap.log()
    if case["answers"][0][0]:
        assert f"Resuming the download of {repository.base_url}/" in log
    assert ("it was continued from an earlier transfer: downloading it again from its first byte" in log) == \
        case.get("fetched_again", False)
    if case.get("another_version"):
        assert "The server sent part of another version of " in log
    if between == "left more than 7 days":
        assert f"Deleting {PARTIAL}, because it is older than 7 days" in log


# Validators that cannot go back in If-Range as they came: a CR that would end the header there and
# start another, a control, a byte that is not UTF-8 (which the record cannot hold either). The
# transfer is not continued from them: the retry starts again, and the run installs.
@pytest.mark.parametrize("etag", [r'"abc\rX-Injected: 1"', r'"abc\x1b[2J"', r'"abc\xff"'],
                         ids=["CR", "ESC", "not UTF-8"])
def test_a_validator_that_cannot_be_sent_back_is_not_kept(bootstrap, package, tmp_path, etag):
    repository = serve(package, tmp_path / "repository", "--drop-after", "50%", "--validator", "etag",
                       "--etag", etag)
    result, answers = run_pinned_once(bootstrap, repository)

    assert_installed(bootstrap, result)
    assert [(a["range"], a["if_range"], a["status"]) for a in answers] == [(None, None, 200), (None, None, 200)]
    assert not any("X-Injected" in a["header_names"] for a in answers)
    assert "names no validator to continue it with: a transfer cut off starts again" in bootstrap.log()


def test_a_record_that_cannot_be_written_leaves_the_download_going(bootstrap, package, tmp_path):
    repository = serve(package, tmp_path / "repository", "--drop-after", "50%")
    # A base URL with a byte that is not UTF-8: the record, JSON text, cannot name it. The server
    # reads the byte (sent as %FF) as U+FFFD, and finds the packages behind this link.
    (repository.root / "content" / "\ufffd").symlink_to(".")
    base = os.fsencode(repository.base_url) + b"/\xff"
    try:
        result = bootstrap.run("-v", NEWEST, "-o", b"repository_base_url=" + base, "-o", "log_level=DEBUG",
                               env={**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}, timeout=RUN_TIMEOUT)
        answers = package_answers(repository)
    finally:
        repository.stop()

    assert_installed(bootstrap, result)
    # The retry still continues the transfer from what this run holds.
    first, second = answers
    assert (first["status"], second["range"], second["status"]) == (200, f"bytes={first['body_bytes']}-", 206)
    assert "Cannot record how far " in bootstrap.log()


# A 206 to a request that asked for no range is a transfer gone wrong, not the package: it is tried
# again, and a server that keeps answering so fails as a broken transfer, never as a package that
# is not legitimate.
@pytest.mark.parametrize("stray_parts, installs", [(1, True), (3, False)], ids=["once", "every time"])
def test_a_part_nobody_asked_for_is_a_broken_transfer(bootstrap, package, tmp_path, stray_parts, installs):
    repository = serve(package, tmp_path / "repository", "--stray-part-times", str(stray_parts))
    result, answers = run_pinned_once(bootstrap, repository)

    assert [(a["range"], a["status"]) for a in answers] == [(None, 206)] * stray_parts + [(None, 200)] * installs
    assert "failed (connection broken): retrying in " in bootstrap.log()
    if installs:
        assert_installed(bootstrap, result)
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert "not legitimate" not in result.stderr
        assert result.stderr.endswith(NOT_DOWNLOADED)
        assert version_dir_states(bootstrap.download_dir) == {}


# A connection that breaks every 200 000 bytes: each try gets further, so none is spent, and the
# package arrives in one run (six tries); one that breaks before any byte is given up after three.
@pytest.mark.parametrize("drop_after, installs", [("200000", True), ("0", False)], ids=["progress", "no progress"])
def test_tries_that_get_further_are_not_counted(bootstrap, package, tmp_path, drop_after, installs):
    repository = serve(package, tmp_path / "repository", "--drop-after", drop_after, "--drop-times", "1000")
    result, answers = run_pinned_once(bootstrap, repository)

    size = package.stat().st_size
    if installs:
        assert_installed(bootstrap, result)
        assert len(answers) == -(-size // 200000) > 3
        assert [a["range"] for a in answers] == [None] + [f"bytes={200000 * n}-" for n in range(1, len(answers))]
        # Each retry after a try that got further may be followed by three more that do not.
        last_retry = [line for line in bootstrap.log().splitlines() if "retrying in" in line][-1]
        assert "failed (connection broken): retrying in " in last_retry
        assert last_retry.endswith(f"(try {len(answers)} of {len(answers) + 2})")
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert len(answers) == 3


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


@pytest.mark.parametrize("pinned", [None, "1.2.26"])
def test_pruning_at_start_keeps_one_partial_download_only(bootstrap, pinned):
    # A pile that an earlier bootstrap left: before any listing says what is wanted, the pinned
    # version's stays, else the newest, for a download to continue or to remove once it knows.
    bootstrap.install_by_hand("1.2.5", fake_client_script("1.2.5"))
    for version in ("1.2.26", LATER, NEWEST):
        (bootstrap.download_dir / f"{version}.zip.downloading").write_bytes(b"PK\x03\x04")
        (bootstrap.download_dir / f"{version}.zip.downloading.resume").write_text("{}")
    bootstrap.write_status()  # the hourly check is not due: pruning only

    # A pinned version that is not installed is asked of a repository that is not there.
    result = bootstrap.run(*(["-v", pinned] if pinned else []), "-o", "log_level=DEBUG",
                           "-o", "repository_base_url=http://127.0.0.1:1/", env={"QUARZEL_TESTING": ""})

    kept = pinned or LATER
    if not pinned:
        assert (result.returncode, result.stdout) == (0, "client 1.2.5 ran\n")
    assert partial_files(bootstrap.download_dir) == [f"{kept}.zip.downloading", f"{kept}.zip.downloading.resume"]
    for version in {"1.2.26", LATER, NEWEST} - {kept}:
        assert not (bootstrap.download_dir / f"{version}.zip.downloading").exists()
        assert not (bootstrap.download_dir / f"{version}.zip.downloading.resume").exists()
    if not pinned:
        for version in ("1.2.26", NEWEST):
            assert f"Deleting {version}.zip.downloading, because the partial download of {LATER} is newer" \
                in bootstrap.log()


def test_a_rest_whose_whole_exceeds_max_package_size_names_both_sizes(bootstrap, package, tmp_path):
    # The part asked for fits the limit; the whole its Content-Range names does not.
    port = free_port()
    kept = kill_part_way(bootstrap, package, tmp_path / "slow", port)
    size = package.stat().st_size
    repository = serve(package, tmp_path / "repository", "--port", str(port))
    try:
        result = bootstrap.run("-v", NEWEST, *repository.args, "-o", f"max_package_size={size - 1}",
                               env=repository.env, timeout=RUN_TIMEOUT)
        answers = package_answers(repository)
    finally:
        repository.stop()
    assert [(a["range"], a["status"]) for a in answers] == [(f"bytes={kept}-", 206)]
    hint = too_large_hint(repository.package_url(NEWEST), size, size - 1)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", hint + NOT_DOWNLOADED)
    assert f"warning {hint}" in bootstrap.log()
