"""--verify-signature: the bootstrap checks its own executable against quarzel.signature beside the
path it was started by."""

import os
import pty
import select
import shutil
import subprocess

import pytest

from quarzel_e2e import Bootstrap, Installation, sign_file

VERIFIED = "Verified the signature. quarzel executable is valid.\n"
OPEN_FAILURE = ("Failed to open the signature file. It must exist in the same directory as quarzel and "
                "named quarzel.signature\n")
VERIFY_FAILURE = ("Failed to verify the signature. Either the signature file is not valid or quarzel binary "
                  "is not valid.\n")
GREEN, RED = "\x1b[32m", "\x1b[31m"


@pytest.fixture(scope="module")
def signed(tmp_path_factory, key_pair):
    """An installation of its own (the test writes its signature files) and the executable's good
    signature."""
    private, public = key_pair
    installation = Installation(tmp_path_factory.mktemp("signed-prefix"), private, public)
    good = sign_file(installation.exe, private).read_bytes()
    return installation, good


@pytest.fixture
def bootstrap(signed, tmp_path):
    installation, good = signed
    (installation.bin_dir / "quarzel.signature").write_bytes(good)
    return Bootstrap(installation, tmp_path)


def signature_path(bootstrap):
    return bootstrap.installation.bin_dir / "quarzel.signature"


def run_as(bootstrap, argv0, cwd, env=None):
    """Starts the installed executable with `argv0` as its argument zero, from `cwd`."""
    return subprocess.run([argv0, "--verify-signature"], executable=str(bootstrap.exe), cwd=cwd,
                          env={**bootstrap.env, **(env or {})}, capture_output=True, text=True, timeout=120,
                          stdin=subprocess.DEVNULL)


@pytest.mark.parametrize("argv0, cwd", [
    ("{exe}", "{root}"),
    ("./quarzel", "{bin}"),
    ("quarzel", "{bin}"),
    ("bin/quarzel", "{prefix}"),
    ("../bin/quarzel", "{share}/.."),
])
def test_valid_signature_prints_the_green_line_on_the_output_stream(bootstrap, argv0, cwd):
    places = {"exe": bootstrap.exe, "root": bootstrap.root, "bin": bootstrap.installation.bin_dir,
              "prefix": bootstrap.installation.prefix, "share": bootstrap.installation.share}
    result = run_as(bootstrap, argv0.format(**places), cwd.format(**places))
    assert (result.returncode, result.stdout, result.stderr) == (0, VERIFIED, "")


def test_bare_name_is_not_looked_up_on_the_search_path(bootstrap):
    elsewhere = bootstrap.root / "elsewhere"
    elsewhere.mkdir()
    path = f"{bootstrap.installation.bin_dir}{os.pathsep}{os.environ.get('PATH', '')}"
    result = run_as(bootstrap, "quarzel", elsewhere, env={"PATH": path})
    assert (result.returncode, result.stdout, result.stderr) == (1, "", OPEN_FAILURE)
    assert "Failed to open a signature file: quarzel.signature" in bootstrap.log()


def openssl_signature(private_key, path, digest):
    return subprocess.run(["openssl", "dgst", f"-{digest}", "-sign", str(private_key), str(path)],
                          check=True, capture_output=True).stdout


BAD_SIGNATURES = {
    "empty": lambda good, key, exe, other: b"",
    "255 bytes": lambda good, key, exe, other: good[:255],
    "257 bytes": lambda good, key, exe, other: good + b"\0",
    "one bit flipped": lambda good, key, exe, other: good[:100] + bytes([good[100] ^ 1]) + good[101:],
    "over other content": lambda good, key, exe, other: openssl_signature(key, other, "sha256"),
    "SHA-1 (broken)": lambda good, key, exe, other: openssl_signature(key, exe, "sha1"),
}


@pytest.mark.parametrize("case", list(BAD_SIGNATURES))
def test_bad_signature_gives_the_verification_failure(bootstrap, tmp_path, case):
    other = tmp_path / "other"
    other.write_bytes(b"other content")
    good = signature_path(bootstrap).read_bytes()
    installation = bootstrap.installation
    signature_path(bootstrap).write_bytes(BAD_SIGNATURES[case](good, installation.private_key, installation.exe, other))
    result = bootstrap.run("--verify-signature")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", VERIFY_FAILURE)
    assert "Failed to verify the signature: " in bootstrap.log()


# What may stand at the signature's name instead of a signature: none of it is waited on or read
# without end.
UNREADABLE_SIGNATURES = {
    "missing": lambda path: None,
    "a directory": lambda path: path.mkdir(),
    "a FIFO": lambda path: os.mkfifo(path),
    "a link to an endless device": lambda path: path.symlink_to("/dev/zero"),
    "larger than any signature": lambda path: path.write_bytes(b"\0" * (64 * 1024 + 1)),
}


@pytest.mark.parametrize("case", list(UNREADABLE_SIGNATURES))
def test_signature_that_cannot_be_opened_gives_the_open_failure(bootstrap, case):
    signature = signature_path(bootstrap)
    saved = signature.read_bytes()
    signature.unlink()
    UNREADABLE_SIGNATURES[case](signature)
    try:
        result = bootstrap.run("--verify-signature", timeout=30)
    finally:
        if signature.is_dir() and not signature.is_symlink():
            signature.rmdir()
        else:
            signature.unlink(missing_ok=True)
        signature.write_bytes(saved)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", OPEN_FAILURE)
    assert "Failed to open a signature file: " in bootstrap.log()


def test_executable_that_cannot_be_read_gives_the_verification_failure(bootstrap):
    # Argument zero names a file that is not there, beside a signature that is.
    workdir = bootstrap.root / "work"
    workdir.mkdir()
    shutil.copy(signature_path(bootstrap), workdir / "gone.signature")
    result = run_as(bootstrap, "gone", workdir)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", VERIFY_FAILURE)


def run_on_terminal(bootstrap, env=None):
    """Runs --verify-signature with both output streams on one pseudo-terminal; returns the status
    and everything written to it."""
    controller, terminal = pty.openpty()
    process = subprocess.Popen([str(bootstrap.exe), "--verify-signature"], env={**bootstrap.env, **(env or {})},
                               stdin=subprocess.DEVNULL, stdout=terminal, stderr=terminal)
    os.close(terminal)
    output = b""
    while True:
        ready, _, _ = select.select([controller], [], [], 60)
        if not ready:
            break
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal is gone once the process has ended
            break
        if not chunk:
            break
        output += chunk
    os.close(controller)
    return process.wait(timeout=60), output.decode()


def test_lines_are_coloured_only_on_a_terminal(bootstrap):
    status, output = run_on_terminal(bootstrap)
    assert status == 0
    assert GREEN + VERIFIED.rstrip("\n") in output

    signature_path(bootstrap).write_bytes(b"")
    status, output = run_on_terminal(bootstrap)
    assert status == 1
    assert RED + VERIFY_FAILURE.rstrip("\n") in output

    status, output = run_on_terminal(bootstrap, env={"NO_COLOR": "1"})
    assert status == 1
    assert VERIFY_FAILURE.rstrip("\n") in output
    assert "\x1b[" not in output
