"""quarzel-publish, run as a publisher runs it: on a folder of packages laid out as
<series>/<platform>/, it signs what is unsigned (or badly signed), writes index.json and the signed
release manifest release.json, and the folder is then a repository that the bootstrap installs from,
over HTTP (a static server on loopback) and as a file:// folder. A run that fails changes nothing."""

import hashlib
import json
import os
import re
import shutil
import subprocess
import time
from datetime import datetime, timedelta, timezone
from pathlib import Path

import pytest

import peers
from quarzel_e2e import name_of, make_key_pair, make_unsigned_client_packages, platform_tag, publish, run_checked, sign_file, \
    version_dir_states

SERIES = "1.2"
OLDER, NEWEST, LATER = "1.2.5", "1.2.27", "1.2.30"
TIME_FORM = "%Y-%m-%dT%H:%M:%SZ"


@pytest.fixture(scope="module")
def unsigned(installation, tmp_path_factory):
    return make_unsigned_client_packages(installation, (OLDER, NEWEST, LATER), tmp_path_factory.mktemp("unsigned"))


@pytest.fixture
def repository(unsigned, tmp_path):
    """repository(*versions): a folder <series>/<platform>/ holding those unsigned packages; returns
    (the repository folder, the series folder)."""
    def make(*versions):
        root = tmp_path / "published"
        folder = root / SERIES / platform_tag()
        folder.mkdir(parents=True, exist_ok=True)
        for version in versions:
            shutil.copy2(unsigned[version], folder / name_of(version))
        return root, folder
    return make


@pytest.fixture
def private_key(key_pair):
    return key_pair[0]


def spki_public_key(private_key: Path, directory: Path):
    """The key's public half in the form `openssl dgst -verify` takes."""
    public = directory / "public-spki.pem"
    run_checked(["openssl", "rsa", "-in", str(private_key), "-pubout", "-out", str(public)])
    return public


def openssl_verifies(file: Path, signature: Path, public_spki: Path):
    return subprocess.run(["openssl", "dgst", "-sha256", "-verify", str(public_spki), "-signature", str(signature),
                           str(file)], capture_output=True).returncode == 0


def expiry_of(manifest):
    return datetime.strptime(manifest["expires"], TIME_FORM).replace(tzinfo=timezone.utc)


def snapshot(root: Path):
    """Everything below `root`: {relative path: what stands there (a link's target, a file's bytes)}."""
    found = {}
    for path in sorted(root.rglob("*")):
        relative = str(path.relative_to(root))
        if path.is_symlink():
            found[relative] = ("link", os.readlink(path))
        elif path.is_dir():
            found[relative] = ("folder",)
        elif path.is_file():
            found[relative] = ("file", path.read_bytes(), path.stat().st_mtime_ns)
        else:
            found[relative] = ("other",)
    return found


@pytest.fixture
def served(tmp_path):
    """served(folder): the base URL of a static HTTP server over `folder`, stopped after the test."""
    started = []

    def serve(folder):
        peer = peers.start("static_server", "--directory", folder, "--request-log", tmp_path / "requests.log")
        started.append(peer)
        return peer.url
    yield serve
    for peer in started:
        peer.stop()


@pytest.mark.parametrize("over", ["http", "file"])
def test_a_published_folder_is_a_repository_the_bootstrap_installs_from(bootstrap, repository, private_key, served,
                                                                       tmp_path, over):
    root, folder = repository(OLDER, NEWEST)
    before = datetime.now(timezone.utc).replace(microsecond=0)
    result = publish(root, "--key", private_key)
    after = datetime.now(timezone.utc)

    assert (result.returncode, result.stderr) == (0, "")
    assert re.fullmatch(rf"Published {SERIES}/{platform_tag()}: 2 packages \(2 signed now\), serial 1, "
                        r"expires \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\n", result.stdout), result.stdout
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        ["index.json", "release.json", "release.json.signature"] +
        [name_of(v) + s for v in (OLDER, NEWEST) for s in ("", ".signature")])
    # The signatures are those `openssl dgst -sha256 -sign` makes, byte for byte.
    for version in (OLDER, NEWEST):
        package = folder / name_of(version)
        by_openssl = sign_file(package, private_key, tmp_path / f"{version}.openssl-signature")
        assert Path(f"{package}.signature").read_bytes() == by_openssl.read_bytes()
    assert json.loads((folder / "index.json").read_text()) == [name_of(NEWEST), name_of(OLDER)]

    manifest = json.loads((folder / "release.json").read_text())
    assert {k: manifest[k] for k in ("series", "platform", "serial")} == {
        "series": SERIES, "platform": platform_tag(), "serial": 1}
    assert before + timedelta(days=30) <= expiry_of(manifest) <= after + timedelta(days=30)
    assert manifest["packages"] == [
        {"name": name_of(v), "size": (folder / name_of(v)).stat().st_size,
         "sha256": hashlib.sha256((folder / name_of(v)).read_bytes()).hexdigest()} for v in (NEWEST, OLDER)]
    assert openssl_verifies(folder / "release.json", folder / "release.json.signature",
                            spki_public_key(private_key, tmp_path))

    base = served(root) if over == "http" else root.as_uri()
    versions = bootstrap.run("--versions", "-o", f"repository_base_url={base}", env={"QUARZEL_TESTING": ""})
    installed = bootstrap.run("-o", f"repository_base_url={base}", env={"QUARZEL_TESTING": ""})
    assert (versions.returncode, versions.stdout, versions.stderr) == (0, f"{NEWEST}\n{OLDER}\n", "")
    assert (installed.returncode, installed.stdout, installed.stderr) == (0, f"client {NEWEST} ran\n", "")
    assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}


def test_a_second_run_raises_the_serial_and_signs_only_what_is_new(repository, unsigned, private_key):
    root, folder = repository(OLDER, NEWEST)
    first = publish(root, "--key", private_key)
    kept = {v: (folder / f"{name_of(v)}.signature").stat() for v in (OLDER, NEWEST)}
    shutil.copy2(unsigned[LATER], folder / name_of(LATER))

    second = publish(root, "--key", private_key, "--expires", "2")

    assert first.returncode == 0
    assert (second.returncode, second.stderr) == (0, "")
    assert f": 3 packages (1 signed now), serial 2, expires " in second.stdout
    manifest = json.loads((folder / "release.json").read_text())
    assert manifest["serial"] == 2
    assert [p["name"] for p in manifest["packages"]] == [name_of(v) for v in (LATER, NEWEST, OLDER)]
    assert abs(expiry_of(manifest) - datetime.now(timezone.utc) - timedelta(days=2)) < timedelta(minutes=2)
    assert json.loads((folder / "index.json").read_text()) == [name_of(v) for v in (LATER, NEWEST, OLDER)]
    # A signature that verifies is left as it is: not even written again.
    for version, status in kept.items():
        now = (folder / f"{name_of(version)}.signature").stat()
        assert (now.st_ino, now.st_mtime_ns) == (status.st_ino, status.st_mtime_ns)

    # A serial given is taken when it is above the current one, and refused otherwise.
    raised = publish(root, "--key", private_key, "--serial", "40")
    assert (raised.returncode, json.loads((folder / "release.json").read_text())["serial"]) == (0, 40)
    assert publish(root, "--key", private_key).stdout.count("serial 41,") == 1
    before = snapshot(root)
    lower = publish(root, "--key", private_key, "--serial", "41")
    assert (lower.returncode, lower.stdout) == (1, "")
    assert lower.stderr == (f"quarzel-publish: --serial 41 is not above the serial 41 of {folder / 'release.json'}: "
                            "bootstraps that have taken that manifest would refuse the new one\n")
    assert snapshot(root) == before


@pytest.mark.parametrize("signature", ["signed with another key", "one byte changed", "empty", "of another package"])
def test_a_signature_that_does_not_verify_is_made_anew(bootstrap, repository, private_key, served, tmp_path,
                                                       signature):
    root, folder = repository(OLDER, NEWEST)
    package = folder / name_of(NEWEST)
    bad = Path(f"{package}.signature")
    if signature == "signed with another key":
        other_key, _ = make_key_pair(tmp_path / "other")
        sign_file(package, other_key, bad)
    elif signature == "one byte changed":
        made = bytearray(sign_file(package, private_key, bad).read_bytes())
        made[100] ^= 0x01
        bad.write_bytes(bytes(made))
    elif signature == "empty":
        bad.write_bytes(b"")
    else:
        sign_file(folder / name_of(OLDER), private_key, bad)

    result = publish(root, "--key", private_key)

    assert (result.returncode, result.stderr) == (0, "")
    assert ": 2 packages (2 signed now), serial 1," in result.stdout
    assert openssl_verifies(package, bad, spki_public_key(private_key, tmp_path))
    installed = bootstrap.run("-o", f"repository_base_url={served(root)}", env={"QUARZEL_TESTING": ""})
    assert (installed.returncode, installed.stdout) == (0, f"client {NEWEST} ran\n")


def break_the_key(case, root, folder, key, tmp_path):
    """Prepares the failure `case`; returns (the key to give, the error line expected)."""
    if case == "missing key":
        missing = tmp_path / "missing.pem"
        return missing, f"Cannot read the key {missing}: No such file or directory"
    if case == "key is a FIFO":
        fifo = tmp_path / "key.fifo"
        os.mkfifo(fifo)
        return fifo, f"Cannot read the key {fifo}: it is a FIFO, not a regular file"
    if case == "key is a folder":
        return tmp_path, f"Cannot read the key {tmp_path}: it is a directory, not a regular file"
    if case == "key too large":
        large = tmp_path / "large.pem"
        large.write_bytes(key.read_bytes() * 40)
        return large, f"Cannot read the key {large}: it is larger than 64 KiB, too large for a key"
    if case == "public key given":
        public = tmp_path / "quarzel.pubkey"
        run_checked(["openssl", "rsa", "-in", str(key), "-RSAPublicKey_out", "-out", str(public)])
        return public, f"Cannot use the key {public}: it holds no PEM private key"
    if case == "encrypted key":
        encrypted = tmp_path / "encrypted.pem"
        run_checked(["openssl", "pkey", "-in", str(key), "-aes256", "-passout", "pass:secret", "-out", str(encrypted)])
        return encrypted, (f"Cannot use the key {encrypted}: it is protected by a passphrase, which quarzel-publish "
                           "does not ask for: give it the key unencrypted")
    raise ValueError(case)


def break_the_folder(case, root, folder, key, tmp_path):
    """Prepares the failure `case` in the repository; returns the error line expected."""
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    if case == "package is a link":
        target = elsewhere / name_of(LATER)
        shutil.copy2(folder / name_of(OLDER), target)
        (folder / name_of(LATER)).symlink_to(target)
        return f"{folder / name_of(LATER)} is a symbolic link: quarzel-publish follows no link"
    if case == "signature is a link":
        signature = Path(f"{folder / name_of(OLDER)}.signature")
        signature.rename(elsewhere / "signature")
        signature.symlink_to(elsewhere / "signature")
        return f"{folder / name_of(OLDER)}.signature is a symbolic link: quarzel-publish follows no link"
    if case == "release.json is a dangling link":
        (folder / "release.json").unlink()
        (folder / "release.json").symlink_to(elsewhere / "release.json")
        return f"{folder / 'release.json'} is a symbolic link: quarzel-publish follows no link"
    if case == "platform folder is a link":
        other = root / SERIES / "darwin_arm64"
        (elsewhere / "darwin_arm64").mkdir()
        other.symlink_to(elsewhere / "darwin_arm64")
        return f"{other} is a symbolic link: quarzel-publish follows no link"
    if case == "release.json is a folder":
        (folder / "release.json").unlink()
        (folder / "release.json").mkdir()
        return f"{folder / 'release.json'} is a directory, not a regular file"
    if case == "release.json is unreadable":
        (folder / "release.json").write_text('{"series": "1.2", "serial": 3}')
        return (f"Cannot take the serial from {folder / 'release.json'}: it has no \"platform\"; "
                "give --serial N to set the serial")
    if case == "signature is a FIFO":
        os.mkfifo(f"{folder / name_of(NEWEST)}.signature")
        return f"{folder / name_of(NEWEST)}.signature is a FIFO, not a regular file"
    if case == "no series folder":
        odd = root / "latest" / platform_tag()
        odd.mkdir(parents=True)
        shutil.copy2(folder / name_of(OLDER), odd / name_of(OLDER))
        return (f"{odd} holds packages, but is no <series>/<platform>/ folder: the series is a version such as 1.2, "
                "the platform a tag of letters, digits and underscores")
    raise ValueError(case)


KEY_FAILURES = ["missing key", "key is a FIFO", "key is a folder", "key too large", "public key given",
                "encrypted key"]
FOLDER_FAILURES = ["package is a link", "signature is a link", "release.json is a dangling link",
                   "platform folder is a link", "release.json is a folder", "release.json is unreadable",
                   "signature is a FIFO", "no series folder"]


# Whatever fails, it fails before anything is written: an earlier publication, a folder that could be
# published, unsigned packages beside it, all stay exactly as they were.
@pytest.mark.parametrize("case", KEY_FAILURES + FOLDER_FAILURES)
def test_a_run_that_fails_changes_nothing(repository, private_key, tmp_path, case):
    root, folder = repository(OLDER)
    assert publish(root, "--key", private_key).returncode == 0
    # An unsigned package that a successful run would sign, in a folder that comes first.
    first = root / "1.1" / platform_tag()
    first.mkdir(parents=True)
    shutil.copy2(folder / name_of(OLDER), first / name_of("1.1.9"))
    shutil.copy2(folder / name_of(OLDER), folder / name_of(NEWEST))
    key = private_key
    if case in KEY_FAILURES:
        key, message = break_the_key(case, root, folder, private_key, tmp_path)
    else:
        message = break_the_folder(case, root, folder, private_key, tmp_path)
    before = snapshot(root)
    elsewhere_before = snapshot(tmp_path / "elsewhere") if (tmp_path / "elsewhere").exists() else {}

    started = time.monotonic()
    result = publish(root, "--key", key, timeout=60)

    assert time.monotonic() - started < 30, "a FIFO must not block the run"
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"quarzel-publish: {message}\n"
    assert snapshot(root) == before
    if elsewhere_before:
        assert snapshot(tmp_path / "elsewhere") == elsewhere_before
    assert not any(p.name.startswith(".") for p in root.rglob("*")), "no temporary file is left behind"


@pytest.mark.parametrize("args, message", [
    ([], "the folder DIR to publish is missing"),
    (["DIR"], "--key KEY.pem is missing"),
    (["DIR", "--key"], "--key needs a value"),
    (["DIR", "--key", "k.pem", "--expires", "0"], "--expires takes a number of days from 1 to 36500, not 0"),
    (["DIR", "--key", "k.pem", "--expires=30d"], "--expires takes a number of days from 1 to 36500, not 30d"),
    (["DIR", "--key", "k.pem", "--serial", "-1"], "--serial takes a whole number from 0 to 2^64 - 1, not -1"),
    (["DIR", "--key", "k.pem", "--serial", "18446744073709551616"],
     "--serial takes a whole number from 0 to 2^64 - 1, not 18446744073709551616"),
    (["DIR", "--key", "k.pem", "--sign"], "unknown option --sign"),
    (["DIR", "OTHER", "--key", "k.pem"], "one folder only, not also OTHER"),
])
def test_a_usage_error_says_what_is_wrong(tmp_path, args, message):
    result = publish(*args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == (f"quarzel-publish: {message}\n"
                             "Usage: quarzel-publish DIR --key KEY.pem [--expires DAYS] [--serial N]\n")


def test_help_tells_how_to_use_it():
    result = publish("--help")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("Usage: quarzel-publish DIR --key KEY.pem [--expires DAYS] [--serial N]\n")
    assert "release.json" in result.stdout
