"""What interrupted installs and odd files leave in the download directory, and how runs meet them.

A version counts as installed only when its directory holds the "ok" marker and a client its owner
may run; anything else is removed under the download lock and installed again when it is wanted,
and is never run. The status file is read only when it is a regular file of reasonable size.
"""

import json
import os
import re
import resource
import shutil
import stat
import subprocess
import time

import pytest

from peers.repositories import Repository
from quarzel_e2e import (BUILD_DIR, Planted, fake_client_script, make_client_package, platform_tag,
                         run_past_a_held_lock, version_dir_states)

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
CLIENT_STATUS = 7
# A run that meets an odd file must end, not hang: far more than a run needs, far less than forever.
RUN_TIMEOUT = 30


@pytest.fixture(scope="module")
def repository(installation, tmp_path_factory):
    out = tmp_path_factory.mktemp("packages")
    packages = [make_client_package(installation, v, out) for v in (OLDER, NEWEST)]
    served = Repository("json", packages, tmp_path_factory.mktemp("repository"), SERIES, platform_tag())
    yield served
    served.stop()


@pytest.fixture
def env(repository, tmp_path):
    repository.mark()
    return {**repository.env, "FAKE_CLIENT_RECORD": str(tmp_path / "record"), "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}


def break_client(version_dir, how):
    """Leaves a marked version directory whose client cannot run, as older runs could."""
    client = version_dir / "quarzel"
    if how == "not executable":  # killed between the marker and the permissions
        client.chmod(0o644)
    elif how == "missing":
        client.unlink()
    elif how == "a directory":
        client.unlink()
        client.mkdir()


def client_is_runnable(version_dir):
    client = version_dir / "quarzel"
    return client.is_file() and os.stat(client).st_mode & 0o100


@pytest.mark.parametrize("pinned", [False, True], ids=["newest", "pinned"])
@pytest.mark.parametrize("how", ["not executable", "missing", "a directory"])
def test_marked_version_whose_client_cannot_run_is_pruned_and_installed_again(bootstrap, repository, env, how,
                                                                              pinned):
    break_client(bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST)), how)
    args = ["-v", NEWEST] if pinned else []

    result = bootstrap.run(*args, *repository.args, env=env, timeout=RUN_TIMEOUT)

    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    assert client_is_runnable(bootstrap.download_dir / NEWEST)
    assert repository.requests() == [*repository.listing_requests(), repository.signature_request(NEWEST),
                                     repository.package_request(NEWEST)]


def test_without_auto_upgrade_a_marked_version_whose_client_cannot_run_is_passed_over(bootstrap, repository, env):
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    break_client(bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST)), "not executable")

    result = bootstrap.run("--noup", env=env, timeout=RUN_TIMEOUT)

    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {OLDER} ran\n")
    # Left for the next auto-upgrade run to prune: --noup changes nothing in the store.
    assert (bootstrap.download_dir / NEWEST / "ok").exists()
    assert repository.requests() == []


# strace -y shows the path behind each descriptor: fsync(3</dir/file>).
SYSCALL = re.compile(r'^\d+ +(\w+)\((?:AT_FDCWD<[^>]*>, |\d+<[^>]*>, )?(?:"([^"]*)"|\d+<([^>]*)>)(.*)$')


def disk_events(trace, version_dir):
    """(call, path) for the calls that change or flush what lies in `version_dir`, in order."""
    events = []
    for line in trace.read_text().splitlines():
        match = SYSCALL.match(line)
        if not match:
            continue
        call, named, behind, rest = match.groups()
        path = named if named is not None else behind
        if not path or not path.startswith(str(version_dir)):
            continue
        if call == "openat" and "O_CREAT" in rest:
            events.append(("create", path))
        elif call in ("chmod", "fchmodat", "fsync", "fdatasync"):
            events.append(("chmod" if "chmod" in call else "sync", path))
    return events


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed (scripts/dependencies)")
def test_marker_is_written_last_once_the_client_is_executable_and_on_disk(bootstrap, repository, env, tmp_path):
    trace = tmp_path / "trace"
    version_dir = bootstrap.download_dir / NEWEST
    client, marker = str(version_dir / "quarzel"), str(version_dir / "ok")
    command = ["strace", "-f", "-y", "-qq", "-o", str(trace),
               "-e", "trace=openat,chmod,fchmodat,fsync,fdatasync", str(bootstrap.exe), "-v", NEWEST,
               *repository.args]
    # LeakSanitizer cannot work under a tracer; the run is about the order on disk, not leaks.
    result = subprocess.run(command, env={**bootstrap.env, **env, "ASAN_OPTIONS": "detect_leaks=0"},
                            capture_output=True, text=True, timeout=RUN_TIMEOUT * 2, stdin=subprocess.DEVNULL)
    assert (result.returncode, result.stdout) == (CLIENT_STATUS, f"client {NEWEST} ran\n"), result.stderr

    events = disk_events(trace, version_dir)
    assert ("create", marker) in events, events
    at = events.index(("create", marker))
    before, after = events[:at], events[at + 1:]
    # Killed at any moment, the run leaves either no marker or a client that starts; after a power
    # loss, a marker that survived vouches for a client, bits included, and every name beside it.
    assert ("chmod", client) in before
    assert before.index(("chmod", client)) < before.index(("sync", client))
    assert ("sync", str(version_dir)) in before
    assert ("sync", str(version_dir)) in after


# Were it run, its output would tell it from the verified newest.
UNVERIFIED_CLIENT = fake_client_script("unverified")


@pytest.mark.parametrize("pinned", [False, True], ids=["newest", "pinned"])
@pytest.mark.parametrize("client_mode", [0o755, 0o644], ids=["runnable client", "half-extracted client"])
def test_unmarked_directory_met_after_waiting_for_the_lock_is_replaced_never_run(bootstrap, repository, env,
                                                                                 client_mode, pinned):
    # What a killed install leaves: the version's directory with a client, but no marker.
    bootstrap.install_by_hand(NEWEST, UNVERIFIED_CLIENT, valid=False)
    (bootstrap.download_dir / NEWEST / "quarzel").chmod(client_mode)
    args = ["-v", NEWEST] if pinned else []

    # Another process holds the download lock while this run prunes, so the directory stays.
    returncode, stdout, stderr = run_past_a_held_lock(bootstrap, repository, *args, env=env, timeout=RUN_TIMEOUT)

    assert (returncode, stderr, stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert "Not deleting invalid quarzel" in bootstrap.log()
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    assert repository.requests() == [*repository.listing_requests(), repository.signature_request(NEWEST),
                                     repository.package_request(NEWEST)]


def memory_bounded(env):
    """Run options under which a bootstrap that reads without end fails instead of exhausting the
    machine: a sanitized build stops itself at an RSS limit; any other build gets an address-space
    limit, which a sanitizer's shadow memory could not live with."""
    cache = BUILD_DIR / "CMakeCache.txt"
    if cache.exists() and "QUARZEL_SANITIZE:BOOL=ON" in cache.read_text():
        return {"env": {**env, "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0:hard_rss_limit_mb=1024"}}
    limit = 2 << 30
    return {"env": env, "preexec_fn": lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit))}


# A check long past, so that one is due: a status that a link leads to reads as this.
OLD_STATUS = json.dumps({"last_upgrade_check": 1000000000.0})
ODD_STATUS_FILES = ["FIFO", "link to /dev/zero", "link to a file", "dangling link"]


def plant_odd_status_file(kind, path, elsewhere):
    """Puts `kind` at the status file's path; returns a check that nothing was written through it."""
    if kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
        return lambda: True
    return Planted(kind, path, elsewhere, content=OLD_STATUS).elsewhere_untouched


@pytest.mark.parametrize("kind", ODD_STATUS_FILES)
def test_status_file_that_is_no_regular_file_counts_as_unreadable(bootstrap, repository, env, tmp_path, kind):
    bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
    untouched = plant_odd_status_file(kind, bootstrap.status_file, tmp_path / "elsewhere")

    # Unreadable (a link too, whatever it leads to): deleted, the link itself, and the repository
    # asked; the new check is recorded in a file of its own.
    result = bootstrap.run(*repository.args, timeout=RUN_TIMEOUT, **memory_bounded(env))

    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert repository.requests() == repository.listing_requests()
    assert bootstrap.status_file.is_file() and not bootstrap.status_file.is_symlink()
    assert bootstrap.last_upgrade_check() > time.time() - RUN_TIMEOUT
    assert untouched()


@pytest.mark.parametrize("kind", ODD_STATUS_FILES)
def test_status_file_that_is_no_regular_file_is_not_written_through(bootstrap, repository, env, tmp_path, kind):
    # Testing mode never reads the status file, but records the check: the record fails, the run goes on.
    testing = Repository("testing", [], tmp_path / "testing", SERIES, platform_tag())
    try:
        (testing.root / "content" / f"quarzel-{NEWEST}-{platform_tag()}.zip").touch()
        bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
        untouched = plant_odd_status_file(kind, bootstrap.status_file, tmp_path / "elsewhere")

        result = bootstrap.run(timeout=RUN_TIMEOUT, **memory_bounded({**env, **testing.env}))
    finally:
        testing.stop()

    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert f"Failed to record autoupgrade status: {bootstrap.status_file}" in bootstrap.log()
    assert os.path.lexists(bootstrap.status_file) and not stat.S_ISREG(os.lstat(bootstrap.status_file).st_mode)
    assert untouched()
