"""Running an installed client: its arguments, environment, descriptors, signals, terminal and exit
status, with real processes, with auto-upgrade off (--noup) and with the hourly check not due.

The client is the suite's fake client: it records what it was given and then exits as it is told
through its environment. It calls its tools by absolute path, so that tests can hide `stty` from the
search path without breaking it.
"""

import os
import shutil
import signal
import struct
import subprocess
from pathlib import Path

import pytest

from quarzel_e2e import (ClientRecord, SystemDirectories, fake_client_script, make_client_package,
                         run_in_terminal_session, run_measured)

LOCAL = {"QUARZEL_TESTING": ""}
NOT_FOUND = ("Quarzel was not found in {0}. Use quarzel --upgrade to download latest Quarzel, or use the "
             "quarzel --upgrade -v to download a specific Quarzel version.")
NO_SUCH_VERSION = ("The specified version {0} doesn't exists. You have to enable auto upgrade to download at "
                   "least one version of quarzel.")


@pytest.fixture
def client(bootstrap, tmp_path):
    # Any contact with a repository would fail at once on the discard port: none is expected here.
    config = bootstrap.home / ".quarzel" / "config"
    config.parent.mkdir(parents=True, exist_ok=True)
    config.write_text("[options]\nlog_level = DEBUG\nrepository_base_url = http://127.0.0.1:9\n")
    record = tmp_path / "record"
    bootstrap.env["FAKE_CLIENT_RECORD"] = str(record)
    return ClientRecord(record)


def install(bootstrap, client, *versions):
    for version in versions:
        bootstrap.install_by_hand(version, fake_client_script(version))


# The two ways a local client runs: auto-upgrade off, or on with the check not due.
MODES = {
    "noup": ["--noup"],
    "not-due": [],
}


def run_mode(bootstrap, mode, *args, env=None, **kwargs):
    status_text = bootstrap.write_status() if mode == "not-due" else None
    result = bootstrap.run(*MODES[mode], *args, env={**LOCAL, **(env or {})}, **kwargs)
    if status_text is not None and result.returncode != 1:
        # The check was not due: nothing recorded, nothing deleted.
        assert bootstrap.status_file.read_text() == status_text
    return result


def default_interrupts():
    """Interrupts as a user's shell leaves them, whatever the test runner was started with."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def run_on_terminal(bootstrap, *args, env=None, interrupt_when: Path = None, timeout=30):
    """Runs the bootstrap as a session leader on a new pseudo-terminal (its controlling terminal and
    standard streams). With `interrupt_when`, types the interrupt character once that file exists.
    Returns (exit status, output)."""
    wait_status, output, interrupted = run_in_terminal_session(
        bootstrap, *args, env={**LOCAL, **(env or {})},
        interrupt_when=lambda _: interrupt_when is not None and interrupt_when.exists(), timeout=timeout)
    if interrupt_when is not None:
        assert interrupted, "the client never became ready"
    return os.waitstatus_to_exitcode(wait_status) % 256, output.decode(errors="replace")


@pytest.fixture
def fake_stty(tmp_path):
    """A recording `stty` first on the search path: (PATH value, file of its calls)."""
    bin_dir = tmp_path / "fake-bin"
    bin_dir.mkdir()
    calls = tmp_path / "stty-calls"
    stty = bin_dir / "stty"
    stty.write_text(f"#!/bin/sh\nprintf '%s\\n' \"$*\" >> '{calls}'\n")
    stty.chmod(0o755)
    return f"{bin_dir}:{os.environ.get('PATH', '/usr/bin:/bin')}", calls


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("args, installed, expected_version, expected_args", [
    # Everything reaches the client in order, the bootstrap's own options and a help request included.
    (["a", "", "two words", "--help", "--proxy-port", "9", "-o", "log_level=DEBUG"], ["1.0", "1.10", "1.9"],
     "1.10", None),
    # A pinned version is taken out, as two arguments or attached to its option.
    (["x", "-v", "1.9", "y"], ["1.0", "1.9", "1.10"], "1.9", ["x", "y"]),
    (["x", "--version", "1.9"], ["1.9", "1.10"], "1.9", ["x"]),
    (["x", "--version=1.9", "y"], ["1.9", "1.10"], "1.9", ["x", "y"]),
    (["x", "-v1.9"], ["1.9", "1.10"], "1.9", ["x"]),
    (["--version", "1.0", "x", "-v1.9"], ["1.0", "1.9", "1.10"], "1.9", ["--version", "1.0", "x"]),
    # With both forms, the last value pins, and only the first "-v" and the argument after it go.
    (["-v", "1.0", "x", "--version", "1.9"], ["1.0", "1.9", "1.10"], "1.9", ["x", "--version", "1.9"]),
])
def test_arguments_reach_the_client(bootstrap, client, mode, args, installed, expected_version, expected_args):
    install(bootstrap, client, *installed)
    result = run_mode(bootstrap, mode, *args, env={"LANG": "C", "LC_ALL": "de_DE.ISO-8859-1"})
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"client {expected_version} ran\n"
    assert client.version() == expected_version
    assert client.args() == MODES[mode] + (args if expected_args is None else expected_args)
    locale = "en_US.UTF-8" if machine_has_en_us() else "C.UTF-8"
    assert client.env() == {"LANG": locale, "LC_ALL": locale}
    executable = bootstrap.download_dir / expected_version / "quarzel"
    assert f"Running {executable}\n" in bootstrap.log()


def machine_has_en_us():
    names = subprocess.run(["locale", "-a"], capture_output=True, text=True).stdout.split()
    return any(name.lower().replace("-", "") == "en_us.utf8" for name in names)


def locale_archive(*names):
    """A locale archive of the C library that names `names` (each one's record left empty: only the
    index is looked at), in the machine's byte order: a header, the hash table of names, the names."""
    header_words, entry_words = 11, 3
    table_at = header_words * 4
    slots = 2 * len(names) + 1  # free slots too, as in a real table
    strings_at = table_at + slots * entry_words * 4
    strings = b""
    table = []
    for name in names:
        table += [0, strings_at + len(strings), 1]
        strings += name.encode() + b"\0"
    table += [0, 0, 0] * (slots - len(names))
    header = [0xde020109, 0, table_at, len(names), slots, strings_at, len(strings), len(strings), 0, 0, 0]
    return struct.pack(f"={header_words}I", *header) + struct.pack(f"={len(table)}I", *table) + strings


def localedef_archive(root: Path):
    """The C library's own archive holding en_US.UTF-8, as localedef writes it (under `root`, not the
    machine's)."""
    if not shutil.which("localedef") or not Path("/usr/share/i18n/locales/en_US").exists():
        pytest.skip("no localedef with the en_US locale source here")
    (root / "usr" / "lib" / "locale").mkdir(parents=True)
    subprocess.run(["localedef", "--prefix", str(root), "-i", "en_US", "-f", "UTF-8", "en_US.UTF-8"],
                   check=True, capture_output=True, timeout=120)
    return (root / "usr" / "lib" / "locale" / "locale-archive").read_bytes()


# The system's compiled locales, each case in place of the machine's own, beside a copy of its
# C.UTF-8 (where it has one), which a bash client then loads without a word.
@pytest.mark.parametrize("locales, expected, loads", [
    ({}, "C.UTF-8", True),
    ({"en_US.utf8": "copy of C.utf8"}, "en_US.UTF-8", True),
    ({"en_US.UTF-8": "copy of C.utf8"}, "en_US.UTF-8", True),
    ({"locale-archive": locale_archive("de_DE.utf8", "en_US.utf8")}, "en_US.UTF-8", False),
    ({"locale-archive": "made by localedef"}, "en_US.UTF-8", True),
    ({"locale-archive": locale_archive("de_DE.utf8", "en_US")}, "C.UTF-8", True),
    ({"locale-archive": b"not an archive" * 10}, "C.UTF-8", True),
], ids=["none", "folder", "folder-unnormalised", "archive", "localedef-archive", "archive-without", "junk-archive"])
def test_the_client_gets_en_us_utf8_only_where_the_system_has_it(bootstrap, client, tmp_path, locales, expected,
                                                                 loads):
    directories = SystemDirectories(tmp_path / "system")
    folder = directories.folder("/usr/lib/locale", keep_own=False)
    own_c = Path("/usr/lib/locale/C.utf8")
    loads = loads and own_c.is_dir()
    if own_c.is_dir():
        shutil.copytree(own_c, folder / "C.utf8")
    for name, content in locales.items():
        if content == "copy of C.utf8":
            if not own_c.is_dir():
                pytest.skip("this machine has no C.UTF-8 locale folder to copy")
            shutil.copytree(own_c, folder / name)
        elif content == "made by localedef":
            (folder / name).write_bytes(localedef_archive(tmp_path / "localedef"))
        else:
            (folder / name).write_bytes(content)
    # A bash client, which says on every run when it cannot switch to the locale it is given.
    bootstrap.install_by_hand("1.0", fake_client_script("1.0").replace("#!/bin/sh", "#!/bin/bash", 1))

    result = bootstrap.run("--noup", env={"LANG": "de_DE.ISO-8859-1"}, within=directories.command())
    assert result.returncode == 0, result.stderr
    assert client.env() == {"LANG": expected, "LC_ALL": expected}
    if loads:
        assert result.stderr == ""


@pytest.mark.parametrize("mode", MODES)
@pytest.mark.parametrize("client_env, expected", [
    ({"FAKE_CLIENT_STATUS": "0"}, 0),
    ({"FAKE_CLIENT_STATUS": "3"}, 3),
    ({"FAKE_CLIENT_STATUS": "255"}, 255),
    ({"FAKE_CLIENT_SIGNAL": "TERM"}, 241),
    ({"FAKE_CLIENT_SIGNAL": "KILL"}, 247),
    ({"FAKE_CLIENT_SIGNAL": "INT"}, 254),
])
def test_exit_status_is_the_clients(bootstrap, client, mode, client_env, expected):
    install(bootstrap, client, "1.0")
    result = run_mode(bootstrap, mode, env=client_env, preexec_fn=default_interrupts)
    assert result.returncode == expected, result.stderr
    assert result.stderr == ""


def test_client_has_no_descriptors_but_the_standard_ones(bootstrap, client, tmp_path):
    install(bootstrap, client, "1.0")
    # One descriptor the bootstrap inherits from its own parent; the log file and the lock file of
    # the bootstrap are its own. None of them may reach the client.
    with open(tmp_path / "inherited", "w") as inherited:
        result = run_mode(bootstrap, "not-due", pass_fds=(inherited.fileno(),))
    assert result.returncode == 0, result.stderr
    assert client.descriptors() == {"0", "1", "2"}


@pytest.mark.parametrize("start_ignored", [False, True], ids=["interrupts-default", "interrupts-ignored"])
def test_client_gets_the_signal_state_the_bootstrap_started_with(bootstrap, client, start_ignored):
    """Interrupts as they were at the bootstrap's start (the bootstrap itself ignores them), nothing
    else ignored on the way, and no signal blocked."""
    install(bootstrap, client, "1.0")

    def prepare():
        signal.signal(signal.SIGINT, signal.SIG_IGN if start_ignored else signal.SIG_DFL)
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGUSR1})

    result = run_mode(bootstrap, "noup", preexec_fn=prepare)
    assert result.returncode == 0, result.stderr
    masks = client.signal_masks()
    assert bool(masks["SigIgn"] & 1 << (signal.SIGINT - 1)) == start_ignored
    assert not masks["SigIgn"] & 1 << (signal.SIGTTOU - 1)
    assert masks["SigBlk"] == 0


@pytest.mark.parametrize("trap, expected", [(True, 130), (False, 254)], ids=["client-catches", "client-dies"])
def test_interrupt_typed_while_the_client_runs_reaches_only_the_client(bootstrap, client, fake_stty, tmp_path,
                                                                       trap, expected):
    install(bootstrap, client, "1.0")
    path, stty_calls = fake_stty
    ready = tmp_path / "ready"
    env = {"PATH": path, "FAKE_CLIENT_READY": str(ready)}
    if trap:
        env.update({"FAKE_CLIENT_TRAP": "INT", "FAKE_CLIENT_TRAP_STATUS": "130"})
    status, output = run_on_terminal(bootstrap, "--noup", env=env, interrupt_when=ready)
    # The bootstrap went on waiting and passed on how the client ended.
    assert status == expected, output
    assert client.trapped() == ("INT" if trap else None)
    assert stty_calls.read_text() == "echo\n"


@pytest.mark.parametrize("stdin", ["devnull", "pipe", "file"])
def test_stty_is_not_run_without_a_terminal(bootstrap, client, fake_stty, tmp_path, stdin):
    install(bootstrap, client, "1.0")
    path, stty_calls = fake_stty
    source = tmp_path / "input"
    source.write_text("")
    with open(source) as file_input:
        streams = {"devnull": subprocess.DEVNULL, "pipe": subprocess.PIPE, "file": file_input}
        result = run_mode(bootstrap, "noup", env={"PATH": path, "FAKE_CLIENT_STATUS": "3"},
                          stdin=streams[stdin])
    assert result.returncode == 3
    assert not stty_calls.exists()


@pytest.mark.parametrize("mode", MODES)
def test_stty_echo_is_run_on_a_terminal(bootstrap, client, fake_stty, mode):
    install(bootstrap, client, "1.0")
    path, stty_calls = fake_stty
    if mode == "not-due":
        status_text = bootstrap.write_status()
    status, output = run_on_terminal(bootstrap, *MODES[mode], env={"PATH": path, "FAKE_CLIENT_STATUS": "3"})
    assert status == 3, output
    assert "client 1.0 ran" in output
    assert stty_calls.read_text() == "echo\n"
    if mode == "not-due":
        assert bootstrap.status_file.read_text() == status_text


def test_missing_stty_does_not_change_the_clients_status(bootstrap, client, tmp_path):
    """Terminal echo is restored on a best-effort basis: the client has run, and its status stands."""
    install(bootstrap, client, "1.0")
    empty = tmp_path / "empty-bin"
    empty.mkdir()
    status, output = run_on_terminal(bootstrap, "--noup", env={"PATH": str(empty), "FAKE_CLIENT_STATUS": "3"})
    assert status == 3, output
    assert "Failed to start stty: No such file or directory" in bootstrap.log()


def test_nothing_installed(bootstrap, client):
    # A version directory without its validity marker does not count as installed.
    bootstrap.install_by_hand("1.0", fake_client_script("1.0"), valid=False)
    bootstrap.write_status()
    result = bootstrap.run("--noup", env=LOCAL)
    assert result.returncode == 1
    assert result.stderr.strip() == NOT_FOUND.format(bootstrap.download_dir)
    assert not bootstrap.status_file.exists()
    assert not client.ran()


@pytest.mark.parametrize("installed, valid", [([], True), (["1.0"], True), (["9.9"], False)],
                         ids=["nothing", "other-version", "pinned-without-marker"])
def test_pinned_version_not_installed(bootstrap, client, installed, valid):
    for version in installed:
        bootstrap.install_by_hand(version, fake_client_script(version), valid=valid)
    bootstrap.write_status()
    result = bootstrap.run("--noup", "-v", "9.9", env=LOCAL)
    assert result.returncode == 1
    assert result.stderr.strip() == NO_SUCH_VERSION.format("9.9")
    assert not bootstrap.status_file.exists()
    assert not client.ran()


@pytest.mark.parametrize("mode", MODES)
def test_client_that_cannot_start_is_reported(bootstrap, client, mode):
    install(bootstrap, client, "1.0")
    executable = bootstrap.download_dir / "1.0" / "quarzel"
    executable.write_text("runnable by its bits, but neither a program nor a script\n")
    status_text = bootstrap.write_status()
    result = bootstrap.run(*MODES[mode], env=LOCAL)
    assert result.returncode == 1
    assert result.stderr.strip() == f"Failed to start {executable}: Exec format error"
    # A failure caught by the catch-all leaves the status file alone.
    assert bootstrap.status_file.read_text() == status_text


@pytest.mark.parametrize("args, expected_version, expected_args", [
    (["a", "--noup", "b"], "1.10", ["a", "--noup", "b"]),
    (["--noup", "-v", "1.9", "b"], "1.9", ["--noup", "b"]),
])
def test_signed_system_package_is_installed_and_run(bootstrap, client, installation, tmp_path, args,
                                                    expected_version, expected_args):
    location = tmp_path / "system"
    for version in ("1.9", "1.10"):
        folder = tmp_path / f"package-{version}"
        folder.mkdir()
        executable = folder / "quarzel"
        executable.write_text(fake_client_script(version))
        executable.chmod(0o755)
        installation.make_package(folder, version, location)
    result = bootstrap.run(*args, env={**LOCAL, "QUARZEL_INSTALL_LOCATIONS": str(location),
                                       "FAKE_CLIENT_STATUS": "3"})
    assert result.returncode == 3, result.stderr
    assert client.version() == expected_version
    assert client.args() == expected_args
    assert (bootstrap.download_dir / expected_version / "ok").exists()


def test_a_system_package_is_installed_in_flat_memory(bootstrap, client, installation, tmp_path):
    # Read from its location in blocks, as a download is: 64 MiB more package takes no more memory.
    peaks_kib = []
    for version, padding in (("1.9", 0), ("1.10", 64 << 20)):
        location = tmp_path / f"system-{version}"
        make_client_package(installation, version, location, padding=padding)
        status, _, stderr, peak_kib = run_measured(
            bootstrap, tmp_path, "--noup", "-v", version,
            env={**LOCAL, "QUARZEL_INSTALL_LOCATIONS": str(location), "FAKE_CLIENT_STATUS": "3"})
        assert (status, client.version()) == (3, version), stderr
        peaks_kib.append(peak_kib)
    assert (peaks_kib[1] - peaks_kib[0]) * 1024 < 32 << 20, peaks_kib


@pytest.mark.parametrize("planted", ["fifo", "device"])
def test_a_system_package_signature_that_is_no_file_is_not_waited_on(bootstrap, client, installation, tmp_path,
                                                                     planted):
    location = tmp_path / "system"
    folder = tmp_path / "package"
    folder.mkdir()
    executable = folder / "quarzel"
    executable.write_text(fake_client_script("1.9"))
    executable.chmod(0o755)
    installation.make_package(folder, "1.9", location)
    signature = next(location.glob("*.zip.signature"))
    signature.unlink()
    if planted == "fifo":
        os.mkfifo(signature)
    else:
        signature.symlink_to("/dev/zero")
    result = bootstrap.run("--noup", env={**LOCAL, "QUARZEL_INSTALL_LOCATIONS": str(location)}, timeout=30)
    assert result.returncode == 1
    assert f"Failed to read {signature}: it is not a regular file" in result.stderr
    assert not client.ran()
    assert not (bootstrap.download_dir / "1.9").exists()
