"""`quarzel --bootstrap-status [--json]`: what it tells about the store, the options and the lock, that it
answers first, changes nothing and sends nothing, and that no credential ever shows."""

import calendar
import fcntl
import json
import os
import re
import shutil
import subprocess
import time
from contextlib import contextmanager
from pathlib import Path

import pytest

from peers.repositories import Repository
from quarzel_e2e import ClientRecord, fake_client_script, make_client_package, platform_tag, version_dir_states

# A port on loopback that nothing listens on: a request would fail, and the status sends none.
NOBODY = "http://127.0.0.1:9"


def tree_state(root: Path):
    """Every entry under `root` with its kind, size and modification time, links not followed."""
    state = {}
    for path in [root, *root.rglob("*")]:
        info = path.lstat()
        state[str(path.relative_to(root))] = (info.st_mode, info.st_size, info.st_mtime_ns)
    return state


def status(bootstrap, *args, env=None):
    """Runs the status as JSON, asserting that nothing under the test's root changed; returns
    (exit status, the parsed object, the error stream)."""
    before = tree_state(bootstrap.root)
    result = bootstrap.run("--bootstrap-status", "--json", "-o", f"repository_base_url={NOBODY}", *args,
                           env=env)
    assert tree_state(bootstrap.root) == before, "the status changed a file"
    return result.returncode, json.loads(result.stdout), result.stderr


def utc_seconds(text):
    """The moment a status's UTC text ("2027-01-02T02:13:05Z") names, in seconds since the epoch."""
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", text), text
    return calendar.timegm(time.strptime(text, "%Y-%m-%dT%H:%M:%SZ"))


def rows(text):
    """The (label, value) rows of the text form, in order, a section's title as (title, None), asserting
    that every value starts in the one column, the first row's."""
    lines = text.splitlines()
    column = len(re.match(r"  would run +", lines[1]).group(0))
    found = []
    for line in lines:
        if line.startswith("Cannot read: "):
            continue
        if not line.startswith("  "):
            found.append((line, None))
            continue
        assert line[column - 1] == " " and line[column] != " ", f"out of the column: {line!r}"
        found.append((line[2:column].strip(), line[column:]))
    return found


@contextmanager
def held_lock(download_dir, note):
    """The download lock held by this process, with `note` as the holder's record."""
    download_dir.mkdir(parents=True, exist_ok=True)
    with open(download_dir / "downloadlck", "a") as lock:
        lock.write(note)
        lock.flush()
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


def text_status(bootstrap, *args, env=None):
    before = tree_state(bootstrap.root)
    result = bootstrap.run("--bootstrap-status", "-o", f"repository_base_url={NOBODY}", *args, env=env)
    assert tree_state(bootstrap.root) == before, "the status changed a file"
    return result


def test_a_fresh_home_is_told_as_it_is_and_nothing_is_created(bootstrap):
    code, facts, err = status(bootstrap)
    assert code == 0, err
    assert not bootstrap.download_dir.exists() and not bootstrap.log_file.exists()
    assert facts["download_dir"] == {"path": str(bootstrap.download_dir), "exists": False}
    assert facts["versions"] == [] and facts["partial_downloads"] == []
    assert facts["would_run"]["version"] is None
    assert facts["would_run"]["because"].startswith("none installed")
    assert facts["download_lock_holder"] is None and facts["last_check"] is None
    assert facts["format"] == 1
    assert facts["auto_upgrade"] == {"on": True, "because": "default", "code": "default"}
    assert facts["would_run"]["code"] == "none_installed" and facts["would_run"]["asks_repository_first"]
    assert facts["upgrade_check"] == {"due": True, "because": "no check is recorded", "code": "no_check_recorded"}
    assert facts["bootstrap"]["executable"] == str(bootstrap.exe.resolve())
    assert facts["package_root"] == str(bootstrap.installation.share.resolve())
    assert [len(key["fingerprint"]) for key in facts["keys"]] == [16]
    assert facts["log"] == {"file": str(bootstrap.log_file), "level": "INFO"}
    assert facts["options"]["log_level"] == {"value": "INFO", "source": "default"}
    assert facts["options"]["repository_base_url"]["source"] == "-o"
    text = text_status(bootstrap)
    assert text.returncode == 0, text.stderr
    assert f"{bootstrap.download_dir}  (missing)" in text.stdout


@pytest.fixture
def store(bootstrap, tmp_path):
    """Versions 1.2.3 and 1.2.4 valid; 1.2.5 without its marker, 1.2.6 without its client, 1.2.7 with a
    client that cannot run; a cut-off download of 1.2.9 and one of 1.2.8 with the record it goes on from; a
    check 100 s ago."""
    script = fake_client_script("1.2.3")
    for version in ("1.2.3", "1.2.4"):
        bootstrap.install_by_hand(version, script)
    bootstrap.install_by_hand("1.2.5", script, valid=False)
    (bootstrap.install_by_hand("1.2.6", script) / "quarzel").unlink()
    (bootstrap.install_by_hand("1.2.7", script) / "quarzel").chmod(0o644)
    (bootstrap.download_dir / "1.2.9.zip.downloading").write_bytes(b"z" * 1234)
    (bootstrap.download_dir / "1.2.8.zip.downloading").write_bytes(b"z" * 2000)
    (bootstrap.download_dir / "1.2.8.zip.downloading.resume").write_text(
        json.dumps({"url": NOBODY + "/quarzel-1.2.8.zip", "validator": '"v1"', "bytes": 1500}))
    bootstrap.write_status(seconds_ago=100)
    config = tmp_path / "pinned.cnf"
    config.write_text("[options]\nversion = 1.2.3\n")
    return config


CHOICES = [
    # (arguments, the version that would run, why and its code, the version pinned and by what, auto-upgrade
    #  on, what set it and its code)
    ([], "1.2.4", "the newest installed", "newest_installed", None, True, "default", "default"),
    (["-v", "1.2.3"], "1.2.3", "pinned by -v", "pinned_by_command_line", ("1.2.3", "-v"), True, "default",
     "default"),
    (["--config", "{config}"], "1.2.3", "pinned by version = in {config}:2", "pinned_by_options",
     ("1.2.3", "{config}:2"), True, "default", "default"),
    (["--config", "{config}", "-v", "1.2.4"], "1.2.4", "pinned by -v", "pinned_by_command_line", ("1.2.4", "-v"),
     True, "default", "default"),
    (["-v", "1.2.5", "--noup"], None, "pinned by -v, which is not installed", "pinned_by_command_line",
     ("1.2.5", "-v"), False, "--noup", "noup_option"),
    (["-v", "1.2.8"], None, "pinned by -v, which is not installed: it would be downloaded first",
     "pinned_by_command_line", ("1.2.8", "-v"), True, "default", "default"),
    (["-o", "noup=yes"], "1.2.4", "the newest installed", "newest_installed", None, False, "noup in -o",
     "noup_in_options"),
    (["-o", "noup=yes", "--upgrade"], "1.2.4", "the newest installed; the repository would be asked first",
     "newest_installed", None, True, "--upgrade", "upgrade_option"),
]


@pytest.mark.parametrize("args, runs, because, code, pinned, auto_upgrade, turned_by, turned_code", CHOICES)
def test_the_choice_of_a_version_and_its_reason(bootstrap, store, args, runs, because, code, pinned,
                                                auto_upgrade, turned_by, turned_code):
    args = [arg.format(config=store) for arg in args]
    exit_code, facts, err = status(bootstrap, *args)
    assert exit_code == 0, err
    assert facts["would_run"]["version"] == runs
    assert facts["would_run"]["because"].startswith(because.format(config=store)), facts["would_run"]
    assert facts["would_run"]["code"] == code
    assert facts["pinned"] == (pinned and {"version": pinned[0], "source": pinned[1].format(config=store)})
    assert facts["auto_upgrade"] == {"on": auto_upgrade, "because": turned_by, "code": turned_code}


def test_every_version_directory_is_told_valid_or_why_not(bootstrap, store):
    code, facts, err = status(bootstrap, "--config", str(store))
    assert code == 0, err
    states = {entry["version"]: (entry["valid"], entry["invalid_because"], entry["code"])
              for entry in facts["versions"]}
    assert states == {"1.2.7": (False, "client not executable", "client_not_executable"),
                      "1.2.6": (False, "client missing", "client_missing"),
                      "1.2.5": (False, "no validity marker", "no_validity_marker"),
                      "1.2.4": (True, None, "valid"), "1.2.3": (True, None, "valid")}
    assert [entry["version"] for entry in facts["versions"]] == ["1.2.7", "1.2.6", "1.2.5", "1.2.4", "1.2.3"]
    client_size = (bootstrap.download_dir / "1.2.3" / "quarzel").stat().st_size
    assert {entry["version"]: entry["size"] for entry in facts["versions"]}["1.2.3"] == client_size
    assert sorted(facts["partial_downloads"], key=lambda partial: partial["version"]) == [
        {"version": "1.2.8", "file": str(bootstrap.download_dir / "1.2.8.zip.downloading"), "size": 2000,
         "resume_from": 1500},
        {"version": "1.2.9", "file": str(bootstrap.download_dir / "1.2.9.zip.downloading"), "size": 1234,
         "resume_from": None}]
    assert utc_seconds(facts["next_check_due"]) == utc_seconds(facts["last_check"]) + 3600
    assert abs(utc_seconds(facts["last_check"]) - (time.time() - 100)) < 30
    assert facts["upgrade_check"] == {"due": False, "because": "the last check is less than an hour old",
                                      "code": "checked_within_the_hour"}
    assert facts["options_files"] == [str(store)]
    assert facts["options"]["version"] == {"value": "1.2.3", "source": f"{store}:2"}

    text = text_status(bootstrap, "--config", str(store)).stdout
    for line in ("version 1.2.5", "invalid: no validity marker", "invalid: client missing",
                 "invalid: client not executable", f"pinned by version = in {store}:2", "1.2.9 (1.2 KiB)",
                 "the next download goes on from byte 1500", "the next download starts it again"):
        assert line in text, text


FIRST_ROWS = [
    # (id, arguments, whether the lock is held installing 1.2.8, the rows of the first section)
    ("unpinned", [], False, [("would run", "1.2.4 (the newest installed)"), ("pinned", "none"),
                             ("auto-upgrade", "on (default)"), ("last check", "{last}"),
                             ("next check due", "{next} (the last check is less than an hour old)"),
                             ("download", "none in progress")]),
    ("--noup: no check is due", ["--noup", "-v", "1.2.3"], False,
     [("would run", "1.2.3 (pinned by -v)"), ("pinned", "1.2.3 (by -v)"), ("auto-upgrade", "off (--noup)"),
      ("last check", "{last}"), ("download", "none in progress")]),
    ("pinned in a file, a download in progress", ["--config", "{config}"], True,
     [("would run", "1.2.3 (pinned by version = in {config}:2)"), ("pinned", "1.2.3 (by version = in {config}:2)"),
      ("auto-upgrade", "on (default)"), ("last check", "{last}"),
      ("next check due", "{next} (the last check is less than an hour old)"),
      ("download", "1.2.8 being installed by process {pid} since 2023-11-14T22:13:20Z, 2.0 KiB received")]),
]


@pytest.mark.parametrize("args, held, first", [case[1:] for case in FIRST_ROWS], ids=[case[0] for case in FIRST_ROWS])
def test_the_text_answers_first_and_keeps_every_value_in_one_column(bootstrap, store, args, held, first):
    """Which client runs and why, what is pinned, when the repository is next asked and what is being
    downloaded come first; every row below keeps the column, the longest option key's too."""
    _, facts, _ = status(bootstrap, *[arg.format(config=store) for arg in args])
    fill = {"config": store, "pid": os.getpid(), "last": facts["last_check"],
            "next": utc_seconds(facts["last_check"]) + 3600}
    fill["next"] = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(fill["next"]))
    args = [arg.format(**fill) for arg in args] + ["-o", "repository_mirror_urls=http://127.0.0.1:9/m"]
    if held:
        with held_lock(bootstrap.download_dir, "pid={} started=1700000000 version=1.2.8\n".format(os.getpid())):
            result = text_status(bootstrap, *args)
    else:
        result = text_status(bootstrap, *args)
    assert result.returncode == 0, result.stderr
    told = rows(result.stdout)
    assert told[:len(first) + 2] == [("Launch", None), *[(label, value.format(**fill)) for label, value in first],
                                     ("Bootstrap", None)], result.stdout
    assert ("repository_mirror_urls", "http://127.0.0.1:9/m  [-o]") in told
    assert ("mirrors", "http://127.0.0.1:9/m") in told
    assert [label for label, _ in told].count("next check due") == (0 if "--noup" in args else 1)


INSTALLING = [
    # (id, the lock's holder installs, the lock held, the text of 1.2.30 without its marker, its code)
    ("the holder fills it", "1.2.30", True, "being installed", "being_installed"),
    ("the holder installs another", "1.2.31", True, "invalid: no validity marker", "no_validity_marker"),
    ("the holder ended", "1.2.30", False, "invalid: no validity marker", "no_validity_marker"),
]


@pytest.mark.parametrize("installs, held, shown, code", [case[1:] for case in INSTALLING],
                         ids=[case[0] for case in INSTALLING])
def test_a_version_the_lock_holder_fills_is_being_installed(bootstrap, installs, held, shown, code):
    version_dir = bootstrap.install_by_hand("1.2.30", fake_client_script("1.2.30"), valid=False)
    (version_dir / "lib.so").write_bytes(b"l" * (3 << 20))
    size = sum(path.stat().st_size for path in version_dir.iterdir())
    (bootstrap.download_dir / f"{installs}.zip.downloading").write_bytes(b"z" * 5000)
    note = f"pid={os.getpid()} started=1700000000 version={installs}\n"
    if held:
        with held_lock(bootstrap.download_dir, note):
            exit_code, facts, err = status(bootstrap)
            text = text_status(bootstrap)
    else:
        (bootstrap.download_dir / "downloadlck").write_text(note)
        exit_code, facts, err = status(bootstrap)
        text = text_status(bootstrap)
    assert (exit_code, text.returncode) == (0, 0), err + text.stderr
    assert [(entry["version"], entry["code"], entry["size"]) for entry in facts["versions"]] == [
        ("1.2.30", code, size)]
    assert ("version 1.2.30", f"{shown}, 3.0 MiB") in rows(text.stdout), text.stdout
    assert facts["would_run"]["version"] is None


@pytest.mark.parametrize("held", [True, False], ids=["held", "left by a holder that ended"])
def test_the_download_lock_holder_is_told_only_while_a_process_holds_it(bootstrap, held):
    bootstrap.download_dir.mkdir()
    with open(bootstrap.download_dir / "downloadlck", "a") as lock:
        lock.write(f"pid={os.getpid()} started=1700000000 version=1.2.27\n")
        lock.flush()
        if held:
            fcntl.flock(lock, fcntl.LOCK_EX)
        code, facts, err = status(bootstrap)
        assert code == 0, err
        text = text_status(bootstrap).stdout
        if held:
            assert facts["download_lock_holder"] == {"pid": os.getpid(), "version": "1.2.27",
                                                     "started": "2023-11-14T22:13:20Z"}
            assert f"held by process {os.getpid()} installing 1.2.27 since 2023-11-14T22:13:20Z" in text
            # The status took the lock for no longer than a look: the holder still has it.
            with open(bootstrap.download_dir / "downloadlck", "r") as other:
                with pytest.raises(BlockingIOError):
                    fcntl.flock(other, fcntl.LOCK_EX | fcntl.LOCK_NB)
        else:
            assert facts["download_lock_holder"] is None
            assert re.search(r"^  download lock +free$", text, re.MULTILINE), text


SECRETS = ["s3cr3tpw", "pr0xyPw", "cfgsecret", "alice", "carol", "m1rr0r", "dave"]


@pytest.mark.parametrize("url_from", ["-o", "file"])
def test_no_credential_ever_shows(bootstrap, tmp_path, url_from):
    config = tmp_path / "secret.cnf"
    config.write_text("[options]\nrepository_base_url = https://carol:cfgsecret@127.0.0.1:9/files\n")
    args = ["--proxy-host", "127.0.0.1", "--proxy-port", "9", "--proxy-user", "bob",
            "-o", "repository_mirror_urls=https://dave:m1rr0r@127.0.0.1:9/a  file:///srv/b"]
    if url_from == "-o":
        args += ["-o", "repository_base_url=https://alice:s3cr3tpw@127.0.0.1:9/repo",
                 "-o", "s3_endpoint_url=https://alice:s3cr3tpw@127.0.0.1:9"]
    env = {"QUARZEL_PROXY_PWD": "pr0xyPw"}
    before = tree_state(bootstrap.root)
    outputs = [bootstrap.run("--bootstrap-status", *json_arg, "--config", str(config), *args, env=env)
               for json_arg in ([], ["--json"])]
    assert tree_state(bootstrap.root) == before
    for result in outputs:
        assert result.returncode == 0, result.stderr
        for secret in SECRETS:
            assert secret not in result.stdout + result.stderr
    facts = json.loads(outputs[1].stdout)
    expected = "https://***@127.0.0.1:9/repo" if url_from == "-o" else "https://***@127.0.0.1:9/files"
    assert facts["repository"]["url"] == expected
    assert facts["options"]["repository_base_url"] == {
        "value": expected, "source": "-o" if url_from == "-o" else f"{config}:2"}
    assert facts["repository"]["proxy"] == "http://***@127.0.0.1:9"
    assert facts["repository"]["mirrors"] == ["https://***@127.0.0.1:9/a", "file:///srv/b"]
    assert facts["options"]["repository_mirror_urls"]["value"] == "https://***@127.0.0.1:9/a file:///srv/b"
    assert facts["repository"]["ca_bundle"] is None


@pytest.mark.parametrize("case", ["options file with a syntax error", "an override without =",
                                  "a file in the download directory's place"])
def test_what_cannot_be_read_fails_the_status_and_the_json_tells_it(bootstrap, tmp_path, case):
    """The JSON comes all the same, the failure first among its problems; the text form ends with the
    red line alone when the options cannot be read."""
    bootstrap.install_by_hand("1.2.3", fake_client_script("1.2.3"))
    bad = tmp_path / "bad.cnf"
    bad.write_text("[options]\nthis is no setting\n")
    args, told = {"options file with a syntax error": (["--config", str(bad)], f"{bad}:2: syntax error"),
                  "an override without =": (["-o", "noup"], "noup"),
                  "a file in the download directory's place": ([], "")}[case]
    if not told:
        shutil.rmtree(bootstrap.download_dir)
        bootstrap.download_dir.write_text("not a directory")
        told = f"Something other than a directory stands at {bootstrap.download_dir}"
    before = tree_state(bootstrap.root)
    result = bootstrap.run("--bootstrap-status", "--json", *args)
    text = bootstrap.run("--bootstrap-status", *args)
    assert tree_state(bootstrap.root) == before
    assert (result.returncode, text.returncode) == (1, 1), result.stdout
    facts = json.loads(result.stdout)
    assert facts["format"] == 1
    assert told in facts["problems"][0], facts["problems"]
    if case == "a file in the download directory's place":
        assert f"Cannot read: {told}" in text.stdout
        return
    assert told in result.stderr and told in text.stderr and text.stdout == ""
    # Nothing that was read counts: the options are the built-in ones, and the store is told as it is.
    assert facts["options_files"] == [] and facts["options"]["noup"] == {"value": "false", "source": "default"}
    assert facts["would_run"]["version"] == "1.2.3"


@pytest.mark.skipif(not hasattr(os, "geteuid") or os.geteuid() != 0, reason="needs root to give a file away")
def test_a_version_directory_of_another_user_is_invalid_and_says_so(bootstrap):
    version_dir = bootstrap.install_by_hand("1.2.3", fake_client_script("1.2.3"))
    os.chown(version_dir / "quarzel", 65534, 65534)
    code, facts, err = status(bootstrap)
    assert code == 0, err
    assert facts["versions"] == [{"version": "1.2.3", "valid": False,
                                  "invalid_because": "quarzel owned by another user", "code": "owned_by_another_user",
                                  "size": (version_dir / "quarzel").stat().st_size}]
    assert facts["would_run"]["version"] is None


def test_json_without_the_status_is_the_clients_argument(bootstrap, tmp_path):
    args = ["--json", "query"]
    bootstrap.install_by_hand("1.2.3", fake_client_script("1.2.3"))
    record = ClientRecord(tmp_path / "record")
    result = bootstrap.run("--noup", *args, env={"FAKE_CLIENT_RECORD": str(record.prefix)})
    assert result.returncode == 0, result.stderr
    assert record.ran() and record.args()[-len(args):] == args


SERIES, OLDER, NEWEST = "1.2", "1.2.5", "1.2.27"


@pytest.fixture(scope="module")
def offered(installation, tmp_path_factory):
    """Packages of 1.2.5 and 1.2.27."""
    out = tmp_path_factory.mktemp("packages")
    return [make_client_package(installation, version, out) for version in (OLDER, NEWEST)]


@pytest.fixture(scope="module")
def repositories(offered, tmp_path_factory):
    started = {}

    def get(kind):
        if kind not in started:
            started[kind] = Repository(kind, offered, tmp_path_factory.mktemp(f"repository-{kind}"), SERIES,
                                       platform_tag())
        started[kind].mark()
        return started[kind]

    yield get
    for repository in started.values():
        repository.stop()


def status_asks(facts):
    because = facts["would_run"]["because"]
    return "would be asked first" in because or "would be downloaded first" in because


AGREEMENT = [
    # (id, repository kind, the status file's last check in seconds before now or its text, arguments,
    #  whether the repository is asked, the code of the check's reason)
    ("checked a minute ago", "json", 60, [], False, "checked_within_the_hour"),
    ("checked over an hour ago", "json", 3601, [], True, "check_over_an_hour_old"),
    ("testing mode, checked a minute ago", "testing", 60, [], True, "testing_mode"),
    ("check recorded two days ahead", "json", -2 * 86400, [], True, "check_ahead_of_clock"),
    ("check recorded half a day ahead", "json", -43200, [], False, "checked_within_the_hour"),
    ("check recorded at 1e30", "json", '{"last_upgrade_check": 1e30}', [], True, "check_ahead_of_clock"),
    ("unreadable status file", "json", "not json", [], True, "no_time_recorded"),
    ("--upgrade", "json", 60, ["--upgrade"], True, "upgrade_option"),
    ("--noup", "json", 3601, ["--noup"], False, None),
    ("pinned and installed", "json", 3601, ["-v", NEWEST], False, "check_over_an_hour_old"),
    ("pinned, not installed", "json", 60, ["-v", OLDER], True, "checked_within_the_hour"),
]


@pytest.mark.parametrize("kind, last_check, args, asks, check_code", [case[1:] for case in AGREEMENT],
                         ids=[case[0] for case in AGREEMENT])
def test_the_status_tells_what_a_run_then_does(bootstrap, repositories, tmp_path, kind, last_check, args, asks,
                                               check_code):
    repository = repositories(kind)
    bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
    if isinstance(last_check, str):
        bootstrap.status_file.write_text(last_check)
    else:
        bootstrap.write_status(seconds_ago=last_check)
    env = {**repository.env, "FAKE_CLIENT_RECORD": str(tmp_path / "record")}

    before = tree_state(bootstrap.root)
    told = bootstrap.run("--bootstrap-status", "--json", *args, *repository.args, env=env)
    assert tree_state(bootstrap.root) == before, "the status changed a file"
    assert told.returncode == 0, told.stderr
    facts = json.loads(told.stdout)
    assert repository.requests() == [], "the status sent a request"
    assert status_asks(facts) == asks, facts["would_run"]
    assert facts["would_run"]["asks_repository_first"] == asks
    assert facts["upgrade_check"]["code"] == check_code, facts["upgrade_check"]
    if not {"--noup", "-v"} & set(args):  # unpinned with auto-upgrade on: the check decides
        assert facts["upgrade_check"]["due"] == asks, facts["upgrade_check"]
        assert (facts["next_check_due"] is None) == asks
    text = bootstrap.run("--bootstrap-status", *args, *repository.args, env=env)
    assert text.returncode == 0, text.stderr

    result = bootstrap.run(*args, *repository.args, env=env)

    assert result.returncode == 0, result.stderr
    assert (repository.listing_request() in repository.requests()) == asks
    assert result.stdout == f"client {facts['would_run']['version'] or OLDER} ran\n"


def test_times_that_fit_no_clock_are_unknown(bootstrap):
    bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
    bootstrap.status_file.write_text('{"last_upgrade_check": 1e30}')
    with open(bootstrap.download_dir / "downloadlck", "a") as lock:
        lock.write(f"pid={os.getpid()} started={2**63 - 1} version={NEWEST}\n")
        lock.flush()
        fcntl.flock(lock, fcntl.LOCK_EX)
        code, facts, err = status(bootstrap)
        text = text_status(bootstrap)
    assert code == 0, err
    assert facts["last_check"] is None and facts["next_check_due"] is None
    assert facts["download_lock_holder"] == {"pid": os.getpid(), "version": NEWEST, "started": None}
    assert text.returncode == 0, text.stderr
    assert re.search(r"^  last check +unknown$", text.stdout, re.MULTILINE), text.stdout
    assert re.search(rf"^  download lock +held by process {os.getpid()} installing {NEWEST}$", text.stdout,
                     re.MULTILINE), text.stdout


def test_a_linked_version_directory_or_a_marker_that_is_no_regular_file_is_invalid(bootstrap, tmp_path):
    """The status says so without walking through the link, and a run does not run either."""
    elsewhere = tmp_path / "elsewhere"
    (elsewhere / "1.2.30").mkdir(parents=True)
    for name in ("quarzel", "big"):
        (elsewhere / "1.2.30" / name).write_text(fake_client_script("1.2.30") + "x" * 100000)
    (elsewhere / "1.2.30" / "quarzel").chmod(0o755)
    (elsewhere / "1.2.30" / "ok").touch()
    bootstrap.download_dir.mkdir()
    (bootstrap.download_dir / "1.2.30").symlink_to(elsewhere / "1.2.30")
    (bootstrap.download_dir / "1.2.29").symlink_to("/")
    os.mkfifo(bootstrap.install_by_hand("1.2.28", fake_client_script("1.2.28"), valid=False) / "ok")
    (bootstrap.install_by_hand("1.2.27", fake_client_script("1.2.27"), valid=False) / "ok").mkdir()

    code, facts, err = status(bootstrap, "--noup")

    assert code == 0, err
    told = {entry["version"]: (entry["invalid_because"], entry["code"], entry["size"]) for entry in facts["versions"]}
    assert told == {
        "1.2.30": ("a symbolic link", "symbolic_link", 0), "1.2.29": ("a symbolic link", "symbolic_link", 0),
        "1.2.28": ("validity marker not a regular file", "marker_not_regular_file",
                   (bootstrap.download_dir / "1.2.28" / "quarzel").stat().st_size),
        "1.2.27": ("validity marker not a regular file", "marker_not_regular_file",
                   (bootstrap.download_dir / "1.2.27" / "quarzel").stat().st_size)}
    assert facts["would_run"] == {"version": None, "because": "none installed", "code": "none_installed",
                                  "asks_repository_first": False}
    result = bootstrap.run("--noup", timeout=30)
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"Quarzel was not found in {bootstrap.download_dir}.")


def test_the_text_form_shows_no_control_character_nor_a_byte_that_is_not_utf8(bootstrap, tmp_path):
    odd = b"\x1b[31mred\x07\xff"
    config = os.fsencode(tmp_path) + b"/" + odd + b".cnf"
    with open(config, "w") as file:
        file.write("[options]\nlog_level = INFO\n")
    args = [b"--bootstrap-status", b"--config", config, b"-o", b"s3_endpoint_host=" + odd,
            b"-o", b"log_bootstrap_file=/tmp/" + odd, b"-o", f"repository_base_url={NOBODY}".encode()]
    result = subprocess.run([bootstrap.exe, *args], env=bootstrap.env, capture_output=True, timeout=60,
                            stdin=subprocess.DEVNULL)
    assert result.returncode == 0, result.stderr
    shown = result.stdout.decode("utf-8")  # strictly: no byte that is not UTF-8
    assert not re.search(r"[\x00-\x09\x0b-\x1f\x7f]", shown), shown
    escaped = r"\x1b[31mred\x07\xff"
    told = rows(shown)
    for row in (("file read", f"{tmp_path}/{escaped}.cnf"), ("s3_endpoint_host", f"{escaped}  [-o]"),
                ("file", f"/tmp/{escaped}")):
        assert row in told, shown
