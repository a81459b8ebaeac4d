"""quarzel.exe as a Windows user meets it, under Wine: the first run downloads, verifies, unpacks
and runs the signed client; --versions; a pinned version; --noup; a tampered package refused; the
client's exit status passed on; archive member names that try to leave the version directory; the
status's paths in the system's own form.

The repository is the native suite's JSON index server on loopback. The client is test_client.exe,
built by the same toolchain: it records its arguments and exits with TEST_CLIENT_STATUS."""

import json
import re
import shutil
import subprocess
import zipfile
from pathlib import Path

import pytest

from conftest import PLATFORM_TAG, SOURCE_DIR, TEST_CLIENT, windows_path
from peers.repositories import Repository, missing_peers
from quarzel_e2e import sign_file

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
NOT_VERIFIED = ("quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command "
                "is not legitimate code. Enable the debug log -o log_level=DEBUG.")


def make_package(installation, version, out: Path, extra_members=()):
    """The signed package of `version`: the test client as quarzel.exe, plus `extra_members`
    ((name, text) pairs written under exactly that name, whatever it holds)."""
    out.mkdir(parents=True, exist_ok=True)
    package = out / f"quarzel-{version}-{PLATFORM_TAG}.zip"
    with zipfile.ZipFile(package, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.write(TEST_CLIENT, "quarzel.exe")
        archive.writestr("version.txt", version)  # no two versions' packages are the same bytes
        for name, text in extra_members:
            archive.writestr(zipfile.ZipInfo(name), text)
    sign_file(package, installation.private_key)
    return package


@pytest.fixture(scope="module")
def packages(installation, tmp_path_factory):
    out = tmp_path_factory.mktemp("packages")
    made = {v: make_package(installation, v, out / "good") for v in (OLDER, NEWEST)}
    tampered = out / "tampered" / made[NEWEST].name
    tampered.parent.mkdir()
    shutil.copy2(made[OLDER], tampered)
    shutil.copy2(f"{made[NEWEST]}.signature", f"{tampered}.signature")
    made["tampered"] = tampered
    made["escaping"] = make_package(installation, NEWEST, out / "escaping", extra_members=[
        ("..\\..\\up-and-out.txt", "backslash steps"),
        ("C:\\drive-letter.txt", "drive letter"),
        ("C:relative.txt", "drive-relative"),
        ("sub\\..\\..\\again.txt", "mixed"),
    ])
    return made


@pytest.fixture(scope="module")
def repository(packages, tmp_path_factory):
    """repository(content): a JSON index repository offering 1.2.5 and a 1.2.27 that is "good",
    "tampered" (1.2.5's bytes under 1.2.27's signature) or "escaping" (hostile member names)."""
    missing = missing_peers("json")
    if missing:
        pytest.skip(missing)
    started = {}

    def get(content="good"):
        if content not in started:
            newest = packages[NEWEST] if content == "good" else packages[content]
            started[content] = Repository("json", [packages[OLDER], newest],
                                          tmp_path_factory.mktemp(f"repository-{content}"), SERIES, PLATFORM_TAG)
        started[content].mark()
        return started[content]

    yield get
    for repo in started.values():
        repo.stop()


def run_client(bootstrap, repo, *args, record: Path, status=0, wait_for: Path = None):
    env = {**repo.env, "TEST_CLIENT_RECORD": windows_path(record), "TEST_CLIENT_STATUS": str(status)}
    if wait_for:
        env["TEST_CLIENT_WAIT_FOR"] = windows_path(wait_for)
    return bootstrap.run(*repo.args, *args, env=env)


def recorded(record: Path):
    """(version, arguments) the client recorded, or None when it never ran."""
    version = Path(f"{record}.version")
    if not version.exists():
        return None
    args = Path(f"{record}.args").read_bytes().split(b"\0")[:-1]
    return version.read_text().strip(), [a.decode() for a in args]


# Wine hands a Unix parent only the low 8 bits of an exit code.
@pytest.mark.parametrize("status", [0, 7, 255])
def test_first_run_downloads_verifies_unpacks_and_runs_the_newest(bootstrap, repository, tmp_path, status):
    repo = repository()
    record = tmp_path / "record"
    args = ["--table", "two words", 'a "quoted" one', "trailing\\", "ünï"]
    result = run_client(bootstrap, repo, *args, record=record, status=status)
    assert result.returncode == status, result.stderr
    assert f"client {NEWEST} ran" in result.stdout
    assert recorded(record) == (NEWEST, [*repo.args, *args])
    assert bootstrap.versions_on_disk() == {NEWEST: True}
    assert repo.requests() == [*repo.listing_requests(), repo.signature_request(NEWEST), repo.package_request(NEWEST)]


def test_versions_lists_the_repository_newest_first(bootstrap, repository):
    repo = repository()
    result = bootstrap.run("--versions", *repo.args, env=repo.env)
    assert (result.returncode, result.stdout.replace("\r\n", "\n"), result.stderr) == (0, f"{NEWEST}\n{OLDER}\n", "")
    assert bootstrap.versions_on_disk() == {}


def test_pinned_version_downloads_and_runs_that_one(bootstrap, repository, tmp_path):
    repo = repository()
    record = tmp_path / "record"
    result = run_client(bootstrap, repo, "-v", OLDER, "--table", record=record)
    assert result.returncode == 0, result.stderr
    assert recorded(record) == (OLDER, [*repo.args, "--table"])
    assert bootstrap.versions_on_disk() == {OLDER: True}


def test_noup_runs_the_installed_version_without_the_repository(bootstrap, repository, tmp_path):
    repo = repository()
    assert run_client(bootstrap, repo, record=tmp_path / "first").returncode == 0
    repo.mark()
    record = tmp_path / "record"
    result = run_client(bootstrap, repo, "--noup", "--table", record=record, status=3)
    assert result.returncode == 3, result.stderr
    assert recorded(record) == (NEWEST, [*repo.args, "--noup", "--table"])
    assert repo.requests() == []


def test_older_version_runs_at_once_while_the_newest_downloads_in_the_background(bootstrap, repository, tmp_path):
    repo = repository()
    assert run_client(bootstrap, repo, "-v", OLDER, record=tmp_path / "pinned").returncode == 0
    repo.mark()
    record = tmp_path / "record"
    # The client stays until the background download has marked the newest version complete.
    result = run_client(bootstrap, repo, record=record, wait_for=bootstrap.download_dir / NEWEST / "ok")
    assert result.returncode == 0, result.stderr
    assert recorded(record)[0] == OLDER
    assert bootstrap.versions_on_disk() == {OLDER: True, NEWEST: True}
    assert repo.requests() == [*repo.listing_requests(), repo.signature_request(NEWEST), repo.package_request(NEWEST)]


def test_tampered_package_is_refused_and_nothing_runs(bootstrap, repository, tmp_path):
    repo = repository("tampered")
    record = tmp_path / "record"
    result = run_client(bootstrap, repo, record=record)
    assert result.returncode == 1
    # The cause first: the package's URL and the folder of the bundled keys, in the system's form.
    cause, rest = result.stderr.replace("\r\n", "\n").split("\n", 1)
    assert re.fullmatch(rf"Hint: the signature of {re.escape(repo.package_url(NEWEST))} does not verify with the "
                        r"public keys bundled in [A-Z]:\\[^/]*\\share\\quarzel: .*", cause), cause
    assert rest == f"{NOT_VERIFIED}\nFailed to download quarzel. Check network connectivity: {NEWEST}\n"
    assert recorded(record) is None
    assert bootstrap.versions_on_disk() == {}


def test_member_names_never_leave_the_version_directory(bootstrap, repository, tmp_path):
    repo = repository("escaping")
    result = run_client(bootstrap, repo, record=tmp_path / "record")
    assert result.returncode == 0, result.stderr
    version_dir = bootstrap.download_dir / NEWEST
    # Backslashes separate steps, ".." steps and drive letters are dropped.
    assert sorted(p.name for p in version_dir.iterdir()) == sorted(
        ["quarzel.exe", "version.txt", "ok", "up-and-out.txt", "drive-letter.txt", "relative.txt", "sub"])
    assert (version_dir / "sub" / "again.txt").read_text() == "mixed"
    # Nothing escaped into the download directory either (beside what a launch keeps there).
    kept = [p.name for p in bootstrap.download_dir.iterdir() if not p.name.startswith("kept-")]
    assert sorted(kept) == sorted([NEWEST, "autoupgrade", "downloadlck"])
    assert not list(tmp_path.parent.glob("*.txt"))


def test_the_status_shows_paths_in_the_systems_own_form(bootstrap):
    """The log file's default joins the home directory and "~/.quarzel/log_bootstrap": shown with
    backslashes only, as every other path the status names."""
    told = bootstrap.run("--bootstrap-status", "--json")
    text = bootstrap.run("--bootstrap-status")
    assert (told.returncode, text.returncode) == (0, 0), told.stderr + text.stderr
    facts = json.loads(told.stdout)
    paths = [facts["bootstrap"]["executable"], facts["package_root"], facts["keys"][0]["file"],
             facts["download_dir"]["path"], facts["log"]["file"]]
    assert [path for path in paths if "/" in path] == []
    assert facts["log"]["file"].endswith("\\.quarzel\\log_bootstrap"), facts["log"]
    assert re.search(r"^  file +\S.*\\\.quarzel\\log_bootstrap\r?$", text.stdout, re.MULTILINE), text.stdout
