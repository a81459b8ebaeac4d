"""What a launch of an installed client looks at on disk: the download directory listed once, each
installed version looked at once at most (with --noup only the newest), and the log file opened
without resolving the directories on its way."""

import re
import shutil
import subprocess
from collections import Counter

import pytest

from quarzel_e2e import sanitized_build

INSTALLED = ["1.2.1", "1.2.2", "1.2.3", "1.2.4", "1.2.5"]
NEWEST = INSTALLED[-1]

# strace -y: openat(AT_FDCWD</cwd>, "/path", ...), newfstatat(AT_FDCWD</cwd>, "/path", ...),
# readlink("/path", ...), getdents64(4</path>, ...).
CALL = re.compile(r'^\d+ +(\w+)\((?:AT_FDCWD<[^>]*>, )?(?:"([^"]*)"|\d+<([^>]*)>)(.*)$')


def traced_calls(bootstrap, tmp_path, *args):
    """Runs the bootstrap under strace; returns its (call, path, rest) in order."""
    trace = tmp_path / "trace"
    command = ["strace", "-f", "-y", "-qq", "-o", str(trace),
               "-e", "trace=openat,newfstatat,stat,lstat,statx,readlink,getdents64",
               str(bootstrap.exe), *args]
    # LeakSanitizer cannot work under a tracer; the run is about what it looks at.
    result = subprocess.run(command, env={**bootstrap.env, "ASAN_OPTIONS": "detect_leaks=0"},
                            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert (result.returncode, result.stdout) == (0, f"client {NEWEST}\n"), result.stderr
    calls = []
    for line in trace.read_text().splitlines():
        match = CALL.match(line)
        if match:
            call, named, behind, rest = match.groups()
            calls.append((call, named if named is not None else behind, rest))
    return calls


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed (scripts/dependencies)")
@pytest.mark.parametrize("args", [["--noup"], []], ids=["noup", "check not due"])
def test_a_launch_lists_the_store_once_and_looks_at_each_version_once(bootstrap, tmp_path, args):
    for version in INSTALLED:
        bootstrap.install_by_hand(version, f"#!/bin/sh\necho client {version}\n")
    bootstrap.write_status()

    calls = traced_calls(bootstrap, tmp_path, *args)
    download = str(bootstrap.download_dir)
    listings = [c for c in calls if c[0] == "openat" and c[1] == download and "O_DIRECTORY" in c[2]]
    assert len(listings) == 1, listings

    markers = Counter(path for call, path, _ in calls
                      if call in ("newfstatat", "stat", "lstat", "statx") and path.endswith("/ok"))
    # Pruning (with the check on) judges every version; the choice takes its verdicts. With --noup
    # the newest valid version is the first looked at, and the last.
    looked_at = INSTALLED if not args else [NEWEST]
    assert markers == Counter({f"{download}/{version}/ok": 1 for version in looked_at})

    # The log file (in the home directory, a plain file) is opened as it is named.
    assert [c for c in calls if c[0] == "readlink" and not c[1].startswith("/proc/")] == []
    assert "no autoupgrade option" in bootstrap.log()
    if not sanitized_build():  # the sanitizers' run-time brings it in
        assert not [c for c in calls if c[0] == "openat" and "/libm.so" in c[1]]
