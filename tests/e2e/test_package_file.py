"""The package on its way in: a download keeps it in a file beside its version directory while it
checks and unpacks it, never whole in memory. The file is gone when the run ends, whatever became of
the download, unless the transfer ended early (then the next download continues it); partial
downloads that nothing will continue are removed by the next run, and so is whatever took the place
of one without being a regular file."""

import os
import signal
import subprocess
import time

import pytest

from peers.repositories import Repository
from quarzel_e2e import (Planted, fake_client_script, make_client_package, not_verified_hint, platform_tag,
                         run_past_a_held_lock, too_large_hint, version_dir_states)

SERIES = "1.2"
OLDER = "1.2.5"
NEWEST = "1.2.27"
CLIENT_STATUS = 7
PACKAGE_FILE = f"{NEWEST}.zip.downloading"
RESUME_RECORD = f"{NEWEST}.zip.downloading.resume"
RUN_TIMEOUT = 60
NOT_VERIFIED = ("quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command "
                "is not legitimate code. Enable the debug log -o log_level=DEBUG.")
NOT_DOWNLOADED = f"Failed to download and run the specified quarzel: {NEWEST}\n"


@pytest.fixture(scope="module")
def package(installation, tmp_path_factory):
    # Incompressible filler: some 250 pieces of 4 KiB, so that a slow server keeps the download going.
    return make_client_package(installation, NEWEST, tmp_path_factory.mktemp("packages"), padding=1 << 20)


def serve(package, root, piece_delay=0.0, tamper=False):
    served = Repository("json", [package], root, SERIES, platform_tag(), piece_delay=piece_delay)
    if tamper:
        copy = served.root / "content" / SERIES / platform_tag() / package.name
        data = bytearray(copy.read_bytes())
        data[len(data) // 2] ^= 0x01
        copy.write_bytes(bytes(data))
    return served


def package_files(download_dir):
    return sorted(p.name for p in download_dir.iterdir() if p.name.endswith(".zip.downloading")) \
        if download_dir.exists() else []


@pytest.mark.parametrize("outcome", ["installed", "tampered package", "over max_package_size"])
def test_no_package_file_remains_whatever_the_outcome(bootstrap, package, tmp_path, outcome):
    repository = serve(package, tmp_path / "repository", tamper=outcome == "tampered package")
    limit = ["-o", f"max_package_size={package.stat().st_size - 1}"] if outcome == "over max_package_size" else []
    try:
        result = bootstrap.run("-v", NEWEST, *repository.args, *limit, "-o", "log_level=DEBUG",
                               env={**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}, timeout=RUN_TIMEOUT)
        requests = repository.requests()
    finally:
        repository.stop()

    assert package_files(bootstrap.download_dir) == []
    assert requests[-1] == repository.package_request(NEWEST)
    if outcome == "installed":
        assert (result.returncode, result.stdout, result.stderr) == (CLIENT_STATUS, f"client {NEWEST} ran\n", "")
        assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
        return
    assert (result.returncode, result.stdout) == (1, "")
    url = repository.package_url(NEWEST)
    size = package.stat().st_size
    cause = (not_verified_hint(url, bootstrap.installation.share) + NOT_VERIFIED + "\n"
             if outcome == "tampered package" else too_large_hint(url, size, size - 1))
    assert result.stderr == cause + NOT_DOWNLOADED
    assert version_dir_states(bootstrap.download_dir) == {}
    if outcome == "over max_package_size":
        # Cut off as a failed transfer, before anything is verified.
        assert "debug Failed to download http://" in bootstrap.log()
        assert "Verified the signature" not in bootstrap.log()


def wait_for(predicate, process, what):
    deadline = time.monotonic() + RUN_TIMEOUT
    while not predicate():
        assert process.poll() is None, f"the bootstrap ended before {what}"
        assert time.monotonic() < deadline, f"no {what} within {RUN_TIMEOUT} s"
        time.sleep(0.02)


@pytest.mark.parametrize("next_run", ["prunes at start", "finds the lock held at start"])
def test_partial_downloads_that_nothing_continues_are_removed_by_the_next_run(bootstrap, package, tmp_path,
                                                                              next_run):
    slow = serve(package, tmp_path / "slow", piece_delay=0.01)
    try:
        process = bootstrap.popen("-v", NEWEST, *slow.args, env=slow.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            # Part-way through the package: the file stands beside the version directory.
            wait_for(lambda: (bootstrap.download_dir / PACKAGE_FILE).exists()
                     and (bootstrap.download_dir / PACKAGE_FILE).stat().st_size > package.stat().st_size // 4,
                     process, "package file")
        finally:
            process.send_signal(signal.SIGKILL)
            process.wait()
    finally:
        slow.stop()
    assert package_files(bootstrap.download_dir) == [PACKAGE_FILE]
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "invalid"}
    # Another version's, from a download killed earlier still, before it recorded anything.
    (bootstrap.download_dir / "1.2.26.zip.downloading").write_bytes(b"PK\x03\x04")
    # Nothing else in the download directory is a download's: what the user keeps there stays.
    (bootstrap.download_dir / "notes.zip").write_text("kept")

    repository = serve(package, tmp_path / "repository")
    env = {**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    try:
        if next_run == "prunes at start":
            result = bootstrap.run("-v", NEWEST, *repository.args, "-o", "log_level=DEBUG", env=env,
                                   timeout=RUN_TIMEOUT)
            returncode, stdout, stderr = result.returncode, result.stdout, result.stderr
        else:
            # Pruning passes over the file while another process holds the lock; the download,
            # once it holds the lock, removes it.
            returncode, stdout, stderr = run_past_a_held_lock(bootstrap, repository, "-v", NEWEST, env=env,
                                                              timeout=RUN_TIMEOUT)
    finally:
        repository.stop()

    assert (returncode, stdout, stderr) == (CLIENT_STATUS, f"client {NEWEST} ran\n", "")
    assert package_files(bootstrap.download_dir) == []
    assert (bootstrap.download_dir / "notes.zip").read_text() == "kept"
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    # The killed run's own partial download is continued or started again (as far as it got before it
    # was killed), and gone once installed; the other version's goes.
    log = bootstrap.log()
    deleted = log.index("Deleting 1.2.26.zip.downloading, because a download that did not finish left it")
    if next_run == "prunes at start":
        assert deleted < log.index("Downloading ")
    else:
        assert "Not deleting invalid quarzel" in log
        assert log.index("Downloading ") < deleted


# Who meets what stands in the place: pruning at the start of a run, the download itself (pruning at
# start finds the lock held), or the start of a run that leaves the download to the background.
MEETINGS = [("pruning at start", PACKAGE_FILE), ("pruning at start", RESUME_RECORD), ("the download", PACKAGE_FILE),
            ("the download", RESUME_RECORD), ("a background download", PACKAGE_FILE)]


@pytest.mark.parametrize("who, name", MEETINGS, ids=[f"{who}, {name}" for who, name in MEETINGS])
@pytest.mark.parametrize("kind", Planted.KINDS)
def test_what_stands_in_a_partial_downloads_place_is_removed_and_the_download_goes_on(bootstrap, package, tmp_path,
                                                                                     kind, who, name):
    # Nothing a download writes: left there, it would fail every download of the version.
    planted = Planted(kind, bootstrap.download_dir / name, tmp_path / "elsewhere")
    if kind == "directory":
        (planted.path / "inside").mkdir()
        (planted.path / "inside" / "file").write_text("x")
    repository = serve(package, tmp_path / "repository")
    env = {**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    try:
        if who == "pruning at start":
            result = bootstrap.run("-v", NEWEST, *repository.args, "-o", "log_level=DEBUG", env=env,
                                   timeout=RUN_TIMEOUT)
            returncode, stdout, stderr = result.returncode, result.stdout, result.stderr
        elif who == "the download":
            returncode, stdout, stderr = run_past_a_held_lock(bootstrap, repository, "-v", NEWEST, env=env,
                                                              timeout=RUN_TIMEOUT)
        else:
            # The older client waits for the background download to mark the newest valid (at most 30 s).
            bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
            result = bootstrap.run(*repository.args, "-o", "log_level=DEBUG",
                                   env={**env, "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir / NEWEST / "ok")},
                                   timeout=RUN_TIMEOUT)
            returncode, stdout, stderr = result.returncode, result.stdout, result.stderr
    finally:
        repository.stop()

    installed = [OLDER, NEWEST] if who == "a background download" else [NEWEST]
    assert (returncode, stdout, stderr) == (CLIENT_STATUS, f"client {installed[0]} ran\n", "")
    assert version_dir_states(bootstrap.download_dir) == {version: "valid" for version in installed}
    assert not os.path.lexists(planted.path) and planted.elsewhere_untouched()
    assert f"Deleting {name}, because it is {planted.name}, not a partial download" in bootstrap.log()
