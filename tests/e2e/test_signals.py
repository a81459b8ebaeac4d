"""Termination requests sent to the bootstrap while its client runs, and a bootstrap killed while its
background download runs.

A supervisor's stop (SIGTERM), a closed terminal window (SIGHUP) or a quit request (SIGQUIT) sent to
the bootstrap reaches the client, and the bootstrap ends with the client's status. A background
download never outlives its bootstrap, even one killed outright.
"""

import os
import signal
import subprocess
from pathlib import Path

import pytest

from quarzel_e2e import (download_lock_is_free, fake_client_script, processes_with_download_dir, version_dir_states,
                         wait_until)

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
CLIENT_STATUS = 3
TRAPPED_STATUS = 7
# The newest package takes about 25 s to arrive (4 KiB pieces), far longer than a worker that ends
# with its bootstrap lives on.
PIECE_DELAY = 0.05
NEWEST_PADDING = 2 * 1024 * 1024


def process_state(pid):
    """The state letter of a process, or None when there is no such process."""
    try:
        return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]
    except OSError:
        return None


def has_ended(pid):
    return process_state(pid) in (None, "Z")


def children_of(pid):
    children = []
    for entry in Path("/proc").iterdir():
        if entry.name.isdigit():
            try:
                fields = (entry / "stat").read_text().rsplit(")", 1)[1].split()
            except OSError:
                continue
            if int(fields[1]) == pid and fields[0] != "Z":
                children.append(int(entry.name))
    return children


@pytest.fixture(autouse=True)
def nothing_left_behind(bootstrap):
    """Whatever a failing case orphaned (a client, a download) is ended with it."""
    yield
    for pid in processes_with_download_dir(bootstrap.download_dir):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def start_client(bootstrap, tmp_path, *args, env=None):
    """Starts the bootstrap, and returns it and its client's process id once the client waits."""
    ready = tmp_path / "ready"
    process = bootstrap.popen(*args, env={**(env or {}), "FAKE_CLIENT_READY": str(ready)},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wait_until(ready.exists, what="the client")
    return process, int(ready.read_text())


@pytest.mark.parametrize("trapped", [True, False], ids=["trapped", "not trapped"])
@pytest.mark.parametrize("request_signal", [signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT],
                         ids=lambda s: s.name)
def test_termination_request_to_the_bootstrap_reaches_the_client(bootstrap, tmp_path, request_signal, trapped):
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    name = request_signal.name[3:]
    # A trapping client says so and exits with a status of its own.
    trap = {"FAKE_CLIENT_TRAP": name, "FAKE_CLIENT_TRAP_STATUS": str(TRAPPED_STATUS)}
    process, client = start_client(bootstrap, tmp_path, "--noup", env=trap if trapped else {})

    process.send_signal(request_signal)
    # Its own status first: a client orphaned by the bootstrap would hold the output open.
    process.wait(timeout=30)
    assert process.returncode == (TRAPPED_STATUS if trapped else 256 - request_signal)
    said = f"client {OLDER} ran\n" + (f"trapped {name}\n" if trapped else "")
    assert process.communicate(timeout=30) == (said, "")
    assert has_ended(client)


# SIGTERM reaches the client, which dies of it; the bootstrap then stops the download as it does
# whenever the client ends. SIGKILL ends the bootstrap at once, and the download with it.
@pytest.mark.parametrize("request_signal, status", [(signal.SIGTERM, 256 - signal.SIGTERM),
                                                    (signal.SIGKILL, -signal.SIGKILL)],
                         ids=["SIGTERM", "SIGKILL"])
def test_background_download_ends_with_its_bootstrap(bootstrap, slow_repository, tmp_path, request_signal, status):
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    process, client = start_client(bootstrap, tmp_path, *slow_repository.args, env=slow_repository.env)
    wait_until(lambda: slow_repository.package_request(NEWEST) in slow_repository.requests(),
               what="the package request")
    [download] = [pid for pid in children_of(process.pid) if pid != client]

    process.send_signal(request_signal)
    process.wait(timeout=30)

    assert process.returncode == status
    wait_until(lambda: has_ended(download), timeout=10, what="the background download to end")
    assert download_lock_is_free(bootstrap.download_dir)
    assert version_dir_states(bootstrap.download_dir).get(NEWEST) != "valid"

    if request_signal == signal.SIGKILL:
        # Nothing can pass a kill on: the client is left to its user, who ends it here.
        os.kill(client, signal.SIGKILL)
    # The client's last short sleep may outlast it by a moment.
    wait_until(lambda: processes_with_download_dir(bootstrap.download_dir) == [], timeout=5,
               what="every process of this run to end")

    # Within the hour the older version runs, and the unfinished newest is pruned.
    slow_repository.mark()
    result = bootstrap.run(*slow_repository.args,
                           env={**slow_repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)})
    assert (result.returncode, result.stdout, result.stderr) == (CLIENT_STATUS, f"client {OLDER} ran\n", "")
    assert slow_repository.requests() == []
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid"}
