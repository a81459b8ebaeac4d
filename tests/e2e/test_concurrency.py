"""Several bootstraps at once, and downloads cut off half-way, against a slow local repository.

The repository (a JSON index) sends its packages in 4 KiB pieces with a pause after each, so a
download of the newest version takes a couple of seconds and can be overtaken, killed or abandoned
in the middle.
"""

import fcntl
import os
import signal
import subprocess
import threading
import time

import pytest

from quarzel_e2e import (ClientRecord, download_lock_is_free, fake_client_script, processes_with_download_dir,
                         slow_repository_of, version_dir_states, wait_until)

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
CLIENT_STATUS = 7
PIECE_DELAY = 0.02           # seconds after each 4 KiB piece
NEWEST_PADDING = 256 * 1024  # about 64 pieces: over a second on the wire


def count(repository, line):
    return repository.requests().count(line)


def assert_nothing_left_running(bootstrap):
    # The background download never outlives its bootstrap.
    assert processes_with_download_dir(bootstrap.download_dir) == []
    assert download_lock_is_free(bootstrap.download_dir)


def test_ten_bootstraps_at_once_download_the_package_once(bootstrap, slow_repository, tmp_path):
    records = [tmp_path / f"record-{i}" for i in range(10)]
    processes = [bootstrap.popen(*slow_repository.args,
                                 env={**slow_repository.env, "FAKE_CLIENT_RECORD": str(record),
                                      "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)},
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                 for record in records]
    outcomes = [process.communicate(timeout=180) for process in processes]

    for process, (stdout, stderr) in zip(processes, outcomes):
        assert (process.returncode, stderr, stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert [ClientRecord(record).version() for record in records] == [NEWEST] * 10
    assert count(slow_repository, slow_repository.package_request(NEWEST)) == 1
    assert count(slow_repository, slow_repository.signature_request(NEWEST)) == 1
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    assert_nothing_left_running(bootstrap)


def test_bootstrap_killed_during_a_foreground_download_leaves_nothing_valid(bootstrap, slow_repository, tmp_path):
    env = {**slow_repository.env, "FAKE_CLIENT_RECORD": str(tmp_path / "record"),
           "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    process = bootstrap.popen(*slow_repository.args, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    wait_until(lambda: slow_repository.package_request(NEWEST) in slow_repository.requests(),
               what="the package request")
    process.send_signal(signal.SIGKILL)
    process.wait(timeout=30)

    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "invalid"}
    assert not ClientRecord(tmp_path / "record").ran()
    assert_nothing_left_running(bootstrap)

    # The next run prunes the unfinished directory and installs the version.
    slow_repository.mark()
    result = bootstrap.run(*slow_repository.args, env=env)
    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    assert slow_repository.requests() == [*slow_repository.listing_requests(),
                                          slow_repository.signature_request(NEWEST),
                                          slow_repository.package_request(NEWEST)]
    assert_nothing_left_running(bootstrap)


def test_client_that_ends_during_the_background_download_stops_it(bootstrap, slow_repository, tmp_path):
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    env = {**slow_repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}

    # The older client ends as soon as the background download has begun to fill the newest.
    result = bootstrap.run(*slow_repository.args,
                           env={**env, "FAKE_CLIENT_RECORD": str(tmp_path / "first"),
                                "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir / NEWEST)})
    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {OLDER} ran\n")
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid", NEWEST: "invalid"}
    assert bootstrap.status_file.exists()
    assert_nothing_left_running(bootstrap)

    # Within the hour the older one runs, without asking the repository; the unfinished one is pruned.
    slow_repository.mark()
    result = bootstrap.run(*slow_repository.args, env={**env, "FAKE_CLIENT_RECORD": str(tmp_path / "second")})
    assert (result.returncode, result.stdout) == (CLIENT_STATUS, f"client {OLDER} ran\n")
    assert slow_repository.requests() == []
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid"}

    # --upgrade fetches the newest at once.
    result = bootstrap.run("--upgrade", *slow_repository.args,
                           env={**env, "FAKE_CLIENT_RECORD": str(tmp_path / "third")})
    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid", NEWEST: "valid"}
    assert_nothing_left_running(bootstrap)


def test_older_version_that_cannot_start_is_pruned_and_the_newest_downloads_in_the_foreground(bootstrap,
                                                                                                slow_repository,
                                                                                                tmp_path):
    # Marked, but the executable is a directory: no version to run beside a background download.
    older = bootstrap.download_dir / OLDER
    (older / "quarzel").mkdir(parents=True)
    (older / "ok").touch()
    result = bootstrap.run(*slow_repository.args,
                           env={**slow_repository.env, "FAKE_CLIENT_RECORD": str(tmp_path / "record"),
                                "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)})

    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    assert bootstrap.status_file.exists()
    assert_nothing_left_running(bootstrap)


def test_interrupt_typed_while_the_client_runs_stops_neither_bootstrap_nor_download(bootstrap, slow_repository,
                                                                                   tmp_path):
    # Before a client starts, an interrupt cancels the run (test_cancel.py); from then on it is the
    # client's, and the background download goes on.
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    record = tmp_path / "record"
    # Its own process group stands for the terminal's foreground group: an interrupt typed at the
    # terminal reaches the bootstrap, its background download and its client alike.
    process = bootstrap.popen(*slow_repository.args,
                              env={**slow_repository.env, "FAKE_CLIENT_RECORD": str(record),
                                   "FAKE_CLIENT_TRAP": "INT",
                                   "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir / NEWEST / "ok"),
                                   "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    wait_until(lambda: slow_repository.package_request(NEWEST) in slow_repository.requests(),
               what="the package request")
    wait_until(lambda: (tmp_path / "record.version").exists(), what="the client")
    os.killpg(process.pid, signal.SIGINT)
    stdout, stderr = process.communicate(timeout=60)

    assert (process.returncode, stderr) == (CLIENT_STATUS, "")
    # A client that already runs may catch the interrupt before it says so.
    assert f"client {OLDER} ran\n" in stdout
    assert version_dir_states(bootstrap.download_dir) == {v: "valid" for v in (OLDER, NEWEST)}
    assert_nothing_left_running(bootstrap)


def local_clock_times(since, until):
    """Every local HH:MM:SS from `since` to `until` (seconds since the epoch), ends included."""
    return {time.strftime("%H:%M:%S", time.localtime(t)) for t in range(int(since), int(until) + 1)}


@pytest.mark.parametrize("waiter", ["download", "system install"])
def test_a_waiter_on_a_terminal_is_told_who_holds_the_download_lock(bootstrap, slow_packages, tmp_path, waiter):
    # About six seconds on the wire: the waiter is told after two and carries on once it is over.
    repository = slow_repository_of(slow_packages.values(), tmp_path / "repository", SERIES, 0.1)
    env = {**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    before = time.time()
    holder = bootstrap.popen(*repository.args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    try:
        wait_until(lambda: repository.package_request(NEWEST) in repository.requests(), what="the package request")
        after = time.time()
        if waiter == "download":
            status, output = bootstrap.run_on_terminal(*repository.args, env=env)
        else:
            # Nothing installed and no upgrade: the newest package from the system install location.
            status, output = bootstrap.run_on_terminal(
                "--noup", env={**env, "QUARZEL_INSTALL_LOCATIONS": str(slow_packages[NEWEST].parent)})
        assert holder.wait(timeout=60) == CLIENT_STATUS
        assert holder.stderr.read() == ""
    finally:
        holder.kill()
        holder.wait()
        repository.stop()

    assert status == CLIENT_STATUS, output
    notices = [line for line in output.splitlines() if line.startswith("Waiting for the download lock")]
    assert len(notices) == 1, output
    prefix = f"Waiting for the download lock: process {holder.pid} is installing {NEWEST} since "
    assert notices[0].startswith(prefix) and notices[0].endswith("."), output
    assert notices[0][len(prefix):-1] in local_clock_times(before, after)
    assert output.endswith(f"client {NEWEST} ran\r\n")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    assert_nothing_left_running(bootstrap)


@pytest.mark.parametrize("started", [
    "67768036175692800",    # a year that fills the system's year field: written as a date, it wraps
    "99999999999999999",    # beyond what the system's calendar converts
    "9223372036854775807",  # the largest number a holder's note may hold
])
def test_a_waiter_is_told_no_start_that_no_calendar_date_holds(bootstrap, slow_packages, started):
    """The holder's note is outside text: a start time out of range is left out, never wrapped into
    another date."""
    bootstrap.download_dir.mkdir(mode=0o700)
    with open(bootstrap.download_dir / "downloadlck", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        lock.write(f"pid={os.getpid()} started={started} version={NEWEST}\n")
        lock.flush()

        def release_once_told():
            try:
                wait_until(lambda: "Waiting for the download lock" in bootstrap.log(), timeout=60,
                           what="the waiter's notice")
            finally:
                fcntl.flock(lock, fcntl.LOCK_UN)

        releaser = threading.Thread(target=release_once_told)
        releaser.start()
        try:
            # Nothing installed and no upgrade: the newest package from the system install location.
            status, output = bootstrap.run_on_terminal(
                "--noup", "-o", "log_level=DEBUG",
                env={"QUARZEL_INSTALL_LOCATIONS": str(slow_packages[NEWEST].parent),
                     "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)})
        finally:
            releaser.join()

    assert status == CLIENT_STATUS, output
    notices = [line for line in output.splitlines() if line.startswith("Waiting for the download lock")]
    assert notices == [f"Waiting for the download lock: process {os.getpid()} is installing {NEWEST}."], output
    assert output.endswith(f"client {NEWEST} ran\r\n")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}


class GrowingHolder:
    """Holds the download lock as a download of NEWEST would, noting itself as its holder, and
    makes its partial download grow by a piece every half second for `growing` seconds, then keeps
    the lock without getting any further until release()."""

    def __init__(self, download_dir, growing):
        download_dir.mkdir(mode=0o700, exist_ok=True)
        self._lock = open(download_dir / "downloadlck", "a")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        self._lock.write(f"pid={os.getpid()} started={int(time.time())} version={NEWEST}\n")
        self._lock.flush()
        self._partial = download_dir / f"{NEWEST}.zip.downloading"
        self._until = time.monotonic() + growing
        self._stopped = threading.Event()
        self.last_growth = time.monotonic()
        self._thread = threading.Thread(target=self._grow)
        self._thread.start()

    def _grow(self):
        while time.monotonic() < self._until and not self._stopped.wait(0.5):
            with open(self._partial, "ab") as partial:
                partial.write(b"x" * 4096)
            self.last_growth = time.monotonic()

    def release(self):
        self._stopped.set()
        self._thread.join()
        fcntl.flock(self._lock, fcntl.LOCK_UN)
        self._lock.close()


def test_a_waiter_waits_while_the_holder_gets_further_then_gives_up_and_says_the_lock_is_busy(
        bootstrap, slow_repository):
    env = {**slow_repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    holder = GrowingHolder(bootstrap.download_dir, growing=6)
    try:
        result = bootstrap.run(*slow_repository.args, env=env, timeout=200)
        ended = time.monotonic()
    finally:
        holder.release()

    # Not a terminal: no notice during the wait, but the reason for the failure is given, 120 s
    # after the holder last got further.
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (
        f"The download lock in {bootstrap.download_dir} is still held by process {os.getpid()} "
        f"(installing {NEWEST}); gave up after 120 s.\n"
        f"Failed to download quarzel. Check network connectivity: {NEWEST}\n")
    assert ended - holder.last_growth >= 120
    # The cause of the failure, in the log as the hints are.
    logged = f"warning The download lock in {bootstrap.download_dir} is still held by process {os.getpid()} "
    assert logged in bootstrap.log()


def test_a_waiting_terminal_shows_how_far_the_holder_got(bootstrap, slow_repository):
    holder = GrowingHolder(bootstrap.download_dir, growing=60)
    releaser = threading.Timer(5, holder.release)
    releaser.start()
    try:
        status, output = bootstrap.run_on_terminal(*slow_repository.args,
                                                   env={**slow_repository.env,
                                                        "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)})
    finally:
        releaser.join()

    assert status == CLIENT_STATUS, output
    assert f"Waiting for the download lock: process {os.getpid()} is installing {NEWEST} since " in output
    assert f"Installing version: {NEWEST} (process {os.getpid()})" in output
    assert output.endswith(f"client {NEWEST} ran\r\n")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
