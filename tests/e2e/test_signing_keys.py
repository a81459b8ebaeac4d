"""Moving to a new signing key: a bootstrap that carries the publisher's next key
(share/quarzel/quarzel.next.pubkey) beside the current one takes packages, and its own executable,
signed by either, names in its log the key that verified, and refuses every other key."""

import base64
import hashlib
import os
import shutil
import subprocess
from dataclasses import dataclass

import pytest

from peers.repositories import Repository
from quarzel_e2e import (Bootstrap, Installation, make_client_package, make_key_pair, not_verified_hint, platform_tag,
                         sign_file, version_dir_states)

SERIES = "1.2"
VERSION = "1.2.27"
CLIENT_STATUS = 7
VERIFIES_WITH = "The signature verifies with the public key "
NOT_VERIFIED = ("quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command "
                "is not legitimate code. Enable the debug log -o log_level=DEBUG.\n")
VERIFIED_SELF = "Verified the signature. quarzel executable is valid.\n"
SELF_NOT_VERIFIED = ("Failed to verify the signature. Either the signature file is not valid or quarzel binary "
                     "is not valid.\n")


def fingerprint(public_key):
    """The first 16 hex digits of the SHA-256 of the key's DER, read out of its PEM armour here."""
    body = "".join(line.strip() for line in public_key.read_text().splitlines()
                   if line.strip() and not line.startswith("-----"))
    return hashlib.sha256(base64.b64decode(body)).hexdigest()[:16]


@pytest.fixture(scope="module")
def keys(key_pair, tmp_path_factory):
    """{name: (private key, public key)}: the suite's key is the current one."""
    return {"current": key_pair,
            "next": make_key_pair(tmp_path_factory.mktemp("next-key")),
            "third": make_key_pair(tmp_path_factory.mktemp("third-key"))}


@pytest.fixture(scope="module")
def installations(keys, tmp_path_factory):
    """{next key installed: an installation of its own}; both carry the current key."""
    private, public = keys["current"]
    made = {}
    for with_next in (False, True):
        made[with_next] = Installation(tmp_path_factory.mktemp("prefix"), private, public)
        if with_next:
            shutil.copy2(keys["next"][1], made[with_next].share / "quarzel.next.pubkey")
    return made


@pytest.fixture(scope="module")
def packages(installations, keys, tmp_path_factory):
    """{signer: the fake client's package of VERSION, signed with that key}."""
    return {signer: make_client_package(installations[True], VERSION, tmp_path_factory.mktemp(f"signed-{signer}"),
                                        private_key=private)
            for signer, (private, _) in keys.items()}


def verified_with_lines(bootstrap):
    return [line.split(VERIFIES_WITH, 1)[1] for line in bootstrap.log().splitlines() if VERIFIES_WITH in line]


@dataclass
class Case:
    id: str
    signer: str                 # the key the package is signed with
    verified_by: str = None     # the key the log names, or None: the package is refused
    with_next: bool = True      # quarzel.next.pubkey is installed
    source: str = "repository"  # "repository" (downloaded in the foreground) or "system" (an install location)


PACKAGE_CASES = [
    Case("next key, downloaded", "next", verified_by="next"),
    Case("current key with both installed, downloaded", "current", verified_by="current"),
    Case("third key, downloaded", "third"),
    Case("next key without the next key installed, downloaded", "next", with_next=False),
    Case("next key, from a system install location", "next", verified_by="next", source="system"),
    Case("current key with both installed, from a system install location", "current", verified_by="current",
         source="system"),
    Case("third key, from a system install location", "third", source="system"),
]


@pytest.mark.parametrize("case", PACKAGE_CASES, ids=[c.id for c in PACKAGE_CASES])
def test_a_package_verifies_with_either_installed_key(installations, packages, keys, tmp_path, case):
    bootstrap = Bootstrap(installations[case.with_next], tmp_path)
    package = packages[case.signer]
    env = {"FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    if case.source == "repository":
        repository = Repository("json", [package], tmp_path / "repository", SERIES, platform_tag())
        try:
            result = bootstrap.run(*repository.args, env={**env, **repository.env})
        finally:
            repository.stop()
        refused = (not_verified_hint(repository.package_url(VERSION), bootstrap.installation.share) +
                   f"{NOT_VERIFIED}Failed to download quarzel. Check network connectivity: {VERSION}\n")
    else:
        location = tmp_path / "system"
        location.mkdir()
        shutil.copy2(package, location)
        shutil.copy2(f"{package}.signature", location)
        result = bootstrap.run("--noup", env={**env, "QUARZEL_INSTALL_LOCATIONS": str(location)})
        refused = (f"Quarzel was not found in {bootstrap.download_dir}. Use quarzel --upgrade to download latest "
                   "Quarzel, or use the quarzel --upgrade -v to download a specific Quarzel version.\n")

    if case.verified_by:
        assert (result.returncode, result.stdout, result.stderr) == (CLIENT_STATUS, f"client {VERSION} ran\n", "")
        assert version_dir_states(bootstrap.download_dir) == {VERSION: "valid"}
        assert verified_with_lines(bootstrap) == [fingerprint(keys[case.verified_by][1])]
    else:
        assert (result.returncode, result.stdout, result.stderr) == (1, "", refused)
        assert version_dir_states(bootstrap.download_dir) == {}
        assert verified_with_lines(bootstrap) == []


VERIFY_CASES = [
    Case("next key", "next", verified_by="next"),
    Case("current key with both installed", "current", verified_by="current"),
    Case("third key", "third"),
    Case("next key without the next key installed", "next", with_next=False),
]


@pytest.mark.parametrize("case", VERIFY_CASES, ids=[c.id for c in VERIFY_CASES])
def test_verify_signature_accepts_either_installed_key(installations, keys, tmp_path, case):
    installation = installations[case.with_next]
    sign_file(installation.exe, keys[case.signer][0], installation.bin_dir / "quarzel.signature")
    bootstrap = Bootstrap(installation, tmp_path)
    result = bootstrap.run("--verify-signature")
    if case.verified_by:
        assert (result.returncode, result.stdout, result.stderr) == (0, VERIFIED_SELF, "")
        assert verified_with_lines(bootstrap) == [fingerprint(keys[case.verified_by][1])]
    else:
        assert (result.returncode, result.stdout, result.stderr) == (1, "", SELF_NOT_VERIFIED)
        assert verified_with_lines(bootstrap) == []


def spki_text(public_key):
    """The same key in the X.509 SubjectPublicKeyInfo form, which the key files do not take."""
    return subprocess.run(["openssl", "rsa", "-RSAPublicKey_in", "-in", str(public_key), "-pubout"],
                          check=True, capture_output=True, text=True).stdout


BAD_KEY_FILES = {
    "empty": lambda path, keys: path.write_text(""),
    "not a key": lambda path, keys: path.write_text("not a key\n"),
    "bad Base64": lambda path, keys: path.write_text(
        "-----BEGIN RSA PUBLIC KEY-----\n!!!!\n-----END RSA PUBLIC KEY-----\n"),
    "SubjectPublicKeyInfo form": lambda path, keys: path.write_text(spki_text(keys["next"][1])),
    "two keys in one file": lambda path, keys: path.write_text(
        keys["current"][1].read_text() + keys["next"][1].read_text()),
    "a directory": lambda path, keys: path.mkdir(),
    "a link to nothing": lambda path, keys: path.symlink_to(path.parent / "missing"),
    # Every start reads the key files: each of these once held every run, or read without end.
    "a FIFO": lambda path, keys: os.mkfifo(path),
    "a link to /dev/zero": lambda path, keys: path.symlink_to("/dev/zero"),
    "a good key with white space past 64 KiB": lambda path, keys: path.write_text(
        keys["next"][1].read_text() + "\n" * (64 * 1024)),
}
# What the one line says, where it says more than that the file is refused.
KEY_FILE_REFUSED_BECAUSE = {
    "a FIFO": "it is not a regular file",
    "a link to /dev/zero": "it is not a regular file",
    "a good key with white space past 64 KiB": "it is larger than 64 KiB",
}
# Seconds within which start-up refuses a key file: one that is read blocks or runs far longer.
QUICKLY = 20


@pytest.mark.parametrize("bad", list(BAD_KEY_FILES))
def test_a_bad_next_key_stops_start_up_as_a_bad_current_key_does(keys, tmp_path, bad):
    private, public = keys["current"]
    installation = Installation(tmp_path / "prefix", private, public)
    current, next_key = installation.share / "quarzel.pubkey", installation.share / "quarzel.next.pubkey"
    bootstrap = Bootstrap(installation, tmp_path / "run")

    current.unlink()
    BAD_KEY_FILES[bad](current, keys)
    bad_current = bootstrap.run("--bootstrap-version", timeout=QUICKLY)
    if current.is_dir() and not current.is_symlink():
        current.rmdir()
    else:
        current.unlink()
    shutil.copy2(public, current)

    BAD_KEY_FILES[bad](next_key, keys)
    result = bootstrap.run("--bootstrap-version", timeout=QUICKLY)

    assert (result.returncode, result.stdout) == (1, "")
    assert len(result.stderr.splitlines()) == 1 and str(next_key) in result.stderr, result.stderr
    assert result.stderr == bad_current.stderr.replace(str(current), str(next_key))
    assert KEY_FILE_REFUSED_BECAUSE.get(bad, "") in result.stderr
    assert not bootstrap.download_dir.exists()


def test_key_files_that_are_links_to_regular_files_are_followed(keys, tmp_path):
    """As for the options files: a link to a regular file is read through."""
    private, public = keys["current"]
    installation = Installation(tmp_path / "prefix", private, public)
    sign_file(installation.exe, keys["next"][0], installation.bin_dir / "quarzel.signature")
    elsewhere = tmp_path / "keys"
    elsewhere.mkdir()
    for name, key in (("quarzel.pubkey", public), ("quarzel.next.pubkey", keys["next"][1])):
        shutil.copy2(key, elsewhere / name)
        (installation.share / name).unlink(missing_ok=True)
        (installation.share / name).symlink_to(elsewhere / name)
    result = Bootstrap(installation, tmp_path / "run").run("--verify-signature", timeout=QUICKLY)
    assert (result.returncode, result.stdout, result.stderr) == (0, VERIFIED_SELF, "")
