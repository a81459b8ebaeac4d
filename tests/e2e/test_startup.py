"""Start-up, the early answers, options and logging, seen from the command line."""

import json
import os
import pwd
import re
import shutil
import stat
import subprocess
from pathlib import Path

import pytest

from quarzel_e2e import Installation, fake_client_script, make_key_pair, sign_file


def test_bootstrap_version_creates_the_download_directory_and_wins(bootstrap):
    (bootstrap.home / ".quarzel").mkdir()
    (bootstrap.home / ".quarzel" / "config").write_text("[options\nbroken")
    nested = bootstrap.root / "a" / "b" / "download"
    for extra in ([], ["--versions"], ["--verify-signature"], ["--versions", "--verify-signature", "-v", "9"]):
        result = bootstrap.run("--bootstrap-version", *extra, env={"QUARZEL_DOWNLOAD_DIR": str(nested)})
        assert result.returncode == 0, result.stderr
        assert result.stdout == "Version: 1.2.0\n"
        assert result.stderr == ""
    assert stat.S_IMODE(nested.stat().st_mode) == 0o700
    assert not bootstrap.log_file.exists()


def test_download_directory_that_exists_keeps_its_permissions(bootstrap):
    bootstrap.download_dir.mkdir(mode=0o755)
    bootstrap.download_dir.chmod(0o755)
    assert bootstrap.run("--bootstrap-version").returncode == 0
    assert stat.S_IMODE(bootstrap.download_dir.stat().st_mode) == 0o755


def test_workspace_and_home_decide_the_download_directory(bootstrap):
    env = dict(bootstrap.env)
    del env["QUARZEL_DOWNLOAD_DIR"]
    workspace = bootstrap.root / "ws"
    workspace.mkdir()
    run = lambda extra: subprocess.run([str(bootstrap.exe), "--bootstrap-version"], env={**env, **extra},
                                       cwd=bootstrap.root, capture_output=True, text=True)
    assert run({"WORKSPACE": str(workspace)}).returncode == 0
    assert (workspace / ".quarzel").is_dir()
    assert run({"WORKSPACE": ""}).returncode == 0
    assert (bootstrap.root / ".quarzel").is_dir()  # empty WORKSPACE: relative to the current directory
    assert run({}).returncode == 0
    assert (bootstrap.home / ".quarzel").is_dir()


@pytest.mark.parametrize("key_text", [
    None,  # no file at all
    "not a key\n",
    "-----BEGIN PUBLIC KEY-----\nMIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEA\n-----END PUBLIC KEY-----\n",
    "-----BEGIN RSA PUBLIC KEY-----\n!!!!\n-----END RSA PUBLIC KEY-----\n",
])
def test_missing_or_malformed_key_fails_every_invocation(bootstrap, tmp_path, key_text):
    broken = Installation(tmp_path / "prefix", bootstrap.installation.private_key,
                          bootstrap.installation.share / "quarzel.pubkey")
    key_file = broken.share / "quarzel.pubkey"
    key_file.unlink()
    if key_text is not None:
        key_file.write_text(key_text)
    result = subprocess.run([str(broken.exe), "--bootstrap-version"], env=bootstrap.env,
                            capture_output=True, text=True)
    assert result.returncode == 1
    assert result.stdout == ""
    lines = result.stderr.splitlines()
    if key_text is None:
        # The cause names where the key was looked for and what goes there.
        assert lines == [f"Hint: there is no public key file at {key_file}: put the publisher's public key there "
                         "(a PEM-encoded PKCS#1 RSA public key, \"-----BEGIN RSA PUBLIC KEY-----\"), or reinstall "
                         "the package that holds it.",
                         "No public key is bundled."]
    else:
        assert len(lines) == 1, result.stderr
        assert "quarzel.pubkey" in lines[0]
    assert not bootstrap.download_dir.exists()


def test_key_that_is_a_directory_or_unreadable_gives_one_line(bootstrap, tmp_path):
    broken = Installation(tmp_path / "prefix", bootstrap.installation.private_key,
                          bootstrap.installation.share / "quarzel.pubkey")
    key_file = broken.share / "quarzel.pubkey"
    key_file.unlink()
    key_file.mkdir()
    result = subprocess.run([str(broken.exe), "--noup"], env=bootstrap.env, capture_output=True, text=True)
    assert result.returncode == 1
    assert len(result.stderr.splitlines()) == 1 and "quarzel.pubkey" in result.stderr


@pytest.fixture(scope="module")
def second_key(tmp_path_factory):
    return make_key_pair(tmp_path_factory.mktemp("second-key"))


def installation_with_key_text(bootstrap, tmp_path, private_key, key_text):
    """An installation whose key file holds `key_text`, its executable signed with `private_key`."""
    installation = Installation(tmp_path / "prefix", private_key, bootstrap.installation.share / "quarzel.pubkey")
    (installation.share / "quarzel.pubkey").write_bytes(key_text.encode())
    sign_file(installation.exe, private_key)
    return installation


def verify_signature(installation, bootstrap):
    return subprocess.run([str(installation.exe), "--verify-signature"], env=bootstrap.env, capture_output=True,
                          text=True, timeout=120)


@pytest.mark.parametrize("layout", [
    "space after BEGIN, then the signing key",
    "two blocks, the signing key second",
    "blank line in the body",
    "text before",
    "text after",
])
def test_key_file_that_libcrypto_could_read_otherwise_is_refused(bootstrap, tmp_path, second_key, layout):
    """The executable is signed with the second key. Every file below once passed the start-up check,
    which took a key that libcrypto's own PEM reader would not have taken from the same text."""
    first = bootstrap.installation.share.joinpath("quarzel.pubkey").read_text()
    private, public = second_key
    second = public.read_text()
    lines = second.splitlines(keepends=True)
    key_text = {
        "space after BEGIN, then the signing key": first.replace("-----\n", "----- \n", 1) + second,
        "two blocks, the signing key second": first + second,
        "blank line in the body": "".join(lines[:3] + ["\n"] + lines[3:]),
        "text before": "signing key of the bootstrap\n" + second,
        "text after": second + "end\n",
    }[layout]
    installation = installation_with_key_text(bootstrap, tmp_path, private, key_text)
    result = verify_signature(installation, bootstrap)
    assert (result.returncode, result.stdout) == (1, "")
    lines = result.stderr.splitlines()
    assert len(lines) == 1 and "quarzel.pubkey" in lines[0], result.stderr


def test_key_file_with_crlf_lines_and_white_space_around_verifies(bootstrap, tmp_path, second_key):
    private, public = second_key
    text = "\r\n".join(line + " \t" for line in public.read_text().splitlines())
    installation = installation_with_key_text(bootstrap, tmp_path, private, "\n  \n" + text + "\r\n\n")
    result = verify_signature(installation, bootstrap)
    assert (result.returncode, result.stdout, result.stderr) == (
        0, "Verified the signature. quarzel executable is valid.\n", "")


@pytest.mark.parametrize("setup, args, expected", [
    ("syntax", [], "config:2"),
    ("none", ["-o", "log_level"], "-o log_level"),
    ("none", ["-o", "log_level=LOUD"], "log_level"),
    ("none", ["-o", "noup=maybe"], "noup"),
    ("none", ["-o", "max_package_size=big"], "max_package_size"),
    ("bad_value_in_file", [], "config:4"),
    ("none", ["-o", "log_bootstrap_file=/proc/version/log"], "/proc/version/log"),
])
def test_bad_options_give_one_red_line_naming_where(bootstrap, setup, args, expected):
    user_file = bootstrap.home / ".quarzel" / "config"
    user_file.parent.mkdir(parents=True)
    if setup == "syntax":
        user_file.write_text("[options]\nthis line is not ini\n")
    elif setup == "bad_value_in_file":
        user_file.write_text("[client]\nlog_level = whatever\n[options]\nlog_level = LOUD\n")
    bootstrap.download_dir.mkdir()
    (bootstrap.download_dir / "keep").write_text("x")
    result = bootstrap.run("--noup", *args)
    assert result.returncode == 1
    assert result.stdout == ""
    assert len(result.stderr.splitlines()) == 1, result.stderr
    assert expected in result.stderr
    assert sorted(p.name for p in bootstrap.download_dir.iterdir()) == ["keep"]


def test_download_directory_that_is_a_file_fails_clearly(bootstrap):
    bootstrap.download_dir.write_text("not a directory")
    result = bootstrap.run("--bootstrap-version")
    assert result.returncode == 1
    assert len(result.stderr.splitlines()) == 1
    assert str(bootstrap.download_dir) in result.stderr
    assert bootstrap.download_dir.read_text() == "not a directory"


def test_options_sources_override_in_order(bootstrap, tmp_path):
    """Package root file < user file < --config < -o; unknown keys and sections are ignored."""
    share_cnf = bootstrap.installation.share / "quarzel.cnf"
    original = share_cnf.read_text() if share_cnf.exists() else None
    try:
        share_cnf.write_text("[options]\nlog_level = ERROR\n")
        user_file = bootstrap.home / ".quarzel" / "config"
        user_file.parent.mkdir(parents=True)
        user_file.write_text("[options]\nlog_level = WARNING\nclient_only_key = 1\n[other]\nlog_level = ?\n")
        config = tmp_path / "extra.cnf"
        config.write_text("# comment\n; comment\n[options]\nLOG_LEVEL = info\n")

        bootstrap.run("--noup", "--config", str(config), "-o", "log_level=DEBUG", "-o", " log_level = debug ")
        assert "no auto upgrade without version" in bootstrap.log()
        assert "No locally stored quarzel exists." in bootstrap.log()  # debug lines are on

        bootstrap.log_file.unlink()
        bootstrap.run("--noup", "--config", str(config))
        log = bootstrap.log()
        assert "no auto upgrade without version" in log
        assert "No locally stored quarzel exists." not in log

        bootstrap.log_file.unlink()
        bootstrap.run("--noup", "--config", str(tmp_path / "missing.cnf"))
        assert "no auto upgrade without version" not in bootstrap.log()  # WARNING from the user file
    finally:
        if original is None:
            share_cnf.unlink()
        else:
            share_cnf.write_text(original)


def test_log_file_is_private_and_appended(bootstrap):
    log_file = bootstrap.root / "logs" / "deep" / "bootstrap.log"
    for _ in range(2):
        bootstrap.run("--noup", "-o", f"log_bootstrap_file={log_file}")
    assert stat.S_IMODE(log_file.stat().st_mode) == 0o600
    assert log_file.read_text().count("no auto upgrade without version") == 2


MIB = 1024 * 1024


LOG_LINE = re.compile(r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \d+ \w+ .*\n")


@pytest.mark.parametrize("where", ["default log file", "log_bootstrap_file", "link to a log elsewhere"])
# A log of exactly 1 MiB takes one line more, which passes the size: the next line moves it aside.
@pytest.mark.parametrize("size, lines_before_the_move", [(MIB, 1), (MIB + 1, 0)])
def test_a_log_past_1_mib_is_moved_aside_before_the_next_line(bootstrap, tmp_path, where, size,
                                                                lines_before_the_move):
    log_file = bootstrap.log_file if where == "default log file" else tmp_path / "logs" / "bootstrap.log"
    args = [] if where == "default log file" else ["-o", f"log_bootstrap_file={log_file}"]
    older = log_file.with_name(log_file.name + ".1")
    log_file.parent.mkdir(parents=True, exist_ok=True)
    if where == "link to a log elsewhere":
        # The file is moved aside where it lies; the link stays, and leads to the new one.
        link = tmp_path / "log-link"
        link.symlink_to(log_file)
        args = ["-o", f"log_bootstrap_file={link}"]
    old_text = ("x" * 99 + "\n") * (size // 100) + "y" * (size % 100)
    log_file.write_text(old_text)
    older.write_text("the older one, replaced\n")

    bootstrap.run("--noup", *args)
    assert where != "link to a log elsewhere" or link.is_symlink()
    moved = older.read_text()
    assert moved.startswith(old_text)
    assert len(LOG_LINE.findall(moved[len(old_text):])) == lines_before_the_move
    kept = log_file.read_text()
    assert LOG_LINE.fullmatch(kept.splitlines(keepends=True)[0])
    assert "no auto upgrade without version" in kept
    assert stat.S_IMODE(log_file.stat().st_mode) == 0o600


# Seconds within which a run past a refused log file ends: one that opens it for good blocks.
QUICKLY = 20
SKIPPED = "The log file {path} is {what}, not a regular file: this run keeps no log\n"


@pytest.mark.parametrize("where", ["default log file", "default log file with WORKSPACE", "log_bootstrap_file"])
@pytest.mark.parametrize("kind, what", [("FIFO", "a FIFO"), ("link to /dev/zero", "a device"),
                                        ("link to /dev/full", "a device")])
def test_a_log_file_outside_the_download_directory_that_is_a_fifo_or_device_is_skipped(bootstrap, where, kind,
                                                                                       what):
    """Outside the download directory the log is the user's choice, reached through links, but a
    FIFO there would hold every run and a device would take the log away: the run goes on without."""
    env, args = dict(bootstrap.env), []
    log_file = bootstrap.log_file
    if where == "default log file with WORKSPACE":
        del env["QUARZEL_DOWNLOAD_DIR"]
        env["WORKSPACE"] = str(bootstrap.root / "workspace")
        bootstrap.download_dir = bootstrap.root / "workspace" / ".quarzel"
    elif where == "log_bootstrap_file":
        log_file = bootstrap.root / "logs" / "log"
        args = ["-o", f"log_bootstrap_file={log_file}"]
    log_file.parent.mkdir(parents=True)
    if kind == "FIFO":
        os.mkfifo(log_file)
    else:
        log_file.symlink_to(kind.split(" to ")[1])
    bootstrap.install_by_hand("1.2.5", fake_client_script("1.2.5"))
    result = subprocess.run([str(bootstrap.exe), "--noup", *args], env=env, capture_output=True, text=True,
                            timeout=QUICKLY, stdin=subprocess.DEVNULL)

    assert (result.returncode, result.stdout, result.stderr) == (
        0, "client 1.2.5 ran\n", SKIPPED.format(path=log_file, what=what))


def test_a_log_file_at_the_null_device_is_taken_quietly(bootstrap):
    bootstrap.install_by_hand("1.2.5", fake_client_script("1.2.5"))
    link = bootstrap.root / "null"
    link.symlink_to("/dev/null")
    for log_file in ("/dev/null", link):
        result = bootstrap.run("--noup", "-o", f"log_bootstrap_file={log_file}", timeout=QUICKLY)
        assert (result.returncode, result.stdout, result.stderr) == (0, "client 1.2.5 ran\n", "")


def test_an_empty_home_counts_as_unset(bootstrap):
    """An empty HOME names no directory: the store and the log are not made in whatever the current
    directory is, but where the password database puts the user's home. The status shows where,
    and creates nothing."""
    env = {k: v for k, v in bootstrap.env.items() if k != "QUARZEL_DOWNLOAD_DIR"}
    env["HOME"] = ""
    result = subprocess.run([str(bootstrap.exe), "--bootstrap-status", "--json"], env=env, cwd=bootstrap.root,
                            capture_output=True, text=True, timeout=QUICKLY)
    assert result.returncode in (0, 1), result.stderr
    status = json.loads(result.stdout)
    home = Path(pwd.getpwuid(os.getuid()).pw_dir)
    assert status["download_dir"]["path"] == str(home / ".quarzel")
    assert status["log"]["file"] == str(home / ".quarzel" / "log_bootstrap")
    assert not (bootstrap.root / ".quarzel").exists()


def test_proxy_password_is_never_logged_or_shown(bootstrap):
    secret = "S3cr3t-p@ss:w%rd"
    result = bootstrap.run("--noup", "--proxy-host", "127.0.0.1", "--proxy-port", "9", "--proxy-user", "bob",
                           "-o", "log_level=DEBUG", env={"QUARZEL_PROXY_PWD": secret})
    log = bootstrap.log()
    assert "proxy_host:127.0.0.1, proxy_port: 9, proxy_user: bob, proxy_password:True" in log
    assert secret not in log and secret not in result.stderr and secret not in result.stdout
