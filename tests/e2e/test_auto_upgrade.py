"""Auto-upgrade as a user meets it, against real local repositories in each listing form.

Every repository offers versions 1.2.5 and 1.2.27 of the fake client. After each run we look at the
exit status, the bootstrap's messages, the download directory, the status file and the requests
that reached the repository server.
"""

import shlex
import shutil
import subprocess
from dataclasses import dataclass

import pytest

from peers.repositories import Repository, Tinyproxy, missing_peers, unreachable_repository_args
from quarzel_e2e import (ClientRecord, fake_client_script, make_client_package, not_verified_hint, platform_tag,
                         refused_hint, version_dir_states)

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
CLIENT_STATUS = 7  # what the fake client exits with, so that a passed-on status shows
NOT_VERIFIED = ("quarzel bootstrap could not verify the signature for the downloaded file. This quarzel command "
                "is not legitimate code. Enable the debug log -o log_level=DEBUG.")
# Repository forms; "json-proxy" is the JSON index reached through tinyproxy.
KINDS = ["testing", "json", "s3", "json-proxy"]


@pytest.fixture(scope="module")
def packages(installation, tmp_path_factory):
    """Signed packages of the fake client: the repository's two and two that only system install
    locations hold. "tampered" is 1.2.27's name and signature over 1.2.5's bytes."""
    out = tmp_path_factory.mktemp("packages")
    made = {v: make_client_package(installation, v, out) for v in (OLDER, NEWEST, "1.2.3", "1.2.4")}
    tampered_dir = out / "tampered"
    tampered_dir.mkdir()
    tampered = tampered_dir / made[NEWEST].name
    shutil.copy2(made[OLDER], tampered)
    shutil.copy2(f"{made[NEWEST]}.signature", f"{tampered}.signature")
    made["tampered"] = tampered
    return made


@pytest.fixture(scope="module")
def repositories(packages, tmp_path_factory):
    """repository(kind, content="good"): one server per kind and content for the whole module."""
    started, proxies = {}, []

    def get(kind, content="good"):
        base_kind, _, via = kind.partition("-")
        missing = missing_peers(base_kind, proxy=bool(via))
        if missing:
            pytest.skip(missing)
        if (kind, content) not in started:
            root = tmp_path_factory.mktemp(f"repository-{kind}-{content}")
            proxy = None
            if via:
                proxy = Tinyproxy(root / "proxy")
                proxies.append(proxy)
            newest = packages["tampered"] if content == "tampered" else packages[NEWEST]
            started[(kind, content)] = Repository(base_kind, [packages[OLDER], newest], root, SERIES,
                                                  platform_tag(), proxy=proxy)
        repository = started[(kind, content)]
        repository.mark()
        return repository

    yield get
    for repository in started.values():
        repository.stop()
    for proxy in proxies:
        proxy.stop()


def system_location(tmp_path, packages, versions):
    location = tmp_path / "system"
    location.mkdir()
    for version in versions:
        shutil.copy2(packages[version], location)
        shutil.copy2(f"{packages[version]}.signature", location)
    return location


def client_arguments(args):
    """What the client receives: everything, less the first "-v"/"--version" option and its value."""
    args = list(args)
    for option in ("-v", "--version"):
        if option in args:
            at = args.index(option)
            del args[at:at + 2]
            break
    return args


def expected_requests(repository, requests):
    """Request lines for "list" (the listing) and a version (its signature, then its package)."""
    lines = []
    for request in requests:
        if request == "list":
            lines += repository.listing_requests()
        else:
            lines += [repository.signature_request(request), repository.package_request(request)]
    return lines


def check_requests(repository, requests):
    expected = expected_requests(repository, requests)
    assert repository.requests() == expected
    if repository.proxy:
        assert repository.forwarded() == [repository.server.url + line[len("GET "):] for line in expected]


@dataclass
class Case:
    id: str
    runs: str = None               # the client version that runs, or None
    installed: tuple = ()          # versions installed before the run
    broken: tuple = ()             # installed versions whose executable entry is a directory
    system: tuple = ()             # versions whose signed packages lie in a system install location
    args: tuple = ()
    status_before: bool = False    # a status file recorded a minute ago
    content: str = "good"          # the repository's content: "good" or "tampered" (1.2.27 does not verify)
    status: int = CLIENT_STATUS
    message: str = ""              # the bootstrap's whole error stream
    on_disk: tuple = ()            # the version directories afterwards, every one valid
    status_after: bool = False
    requests: tuple = ()           # "list", or a version: its signature, then its package


CASES = [
    Case("nothing installed - the newest downloads in the foreground, then runs",
         runs=NEWEST, on_disk=(NEWEST,), status_after=True, requests=("list", NEWEST)),
    Case("newest installed - it runs, the check is recorded",
         runs=NEWEST, installed=(NEWEST,), on_disk=(NEWEST,), status_after=True, requests=("list",)),
    Case("--upgrade with an older version - the newest downloads in the foreground, then runs",
         runs=NEWEST, installed=(OLDER,), args=("--upgrade", "--table"), status_before=True,
         on_disk=(NEWEST, OLDER), status_after=True, requests=("list", NEWEST)),
    Case("pinned and installed - it runs without asking the repository",
         runs=OLDER, installed=(OLDER, NEWEST), args=("-v", OLDER, "--table"), status_before=True,
         on_disk=(NEWEST, OLDER), status_after=True),
    Case("pinned, listed, not installed - it downloads in the foreground, then runs",
         runs=OLDER, installed=(NEWEST,), args=("--table", "--version", OLDER),
         on_disk=(NEWEST, OLDER), requests=("list", OLDER)),
    Case("pinned, only in a system package - installed from there, then runs",
         runs="1.2.3", system=("1.2.3", "1.2.4"), args=("-v", "1.2.3"), on_disk=("1.2.3",), requests=("list",)),
    Case("pinned, nowhere - the failure deletes the status file",
         installed=(NEWEST,), args=("-v", "1.2.3"), status_before=True, status=1,
         message="The specified version of quarzel doesn't exists: 1.2.3. Run with --versions to find out what "
                 "versions are available.\n",
         on_disk=(NEWEST,), requests=("list",)),
    Case("pinned, installed, cannot start - pruned, then downloaded again and run",
         runs=OLDER, installed=(OLDER,), broken=(OLDER,), args=("-v", OLDER), on_disk=(OLDER,),
         requests=("list", OLDER)),
    Case("newest installed, cannot start - pruned, then downloaded again and run",
         runs=NEWEST, installed=(NEWEST,), broken=(NEWEST,), on_disk=(NEWEST,), status_after=True,
         requests=("list", NEWEST)),
    Case("nothing installed, the newest does not verify - nothing is installed",
         content="tampered", status=1,
         message=f"{NOT_VERIFIED}\nFailed to download quarzel. Check network connectivity: {NEWEST}\n",
         requests=("list", NEWEST)),
    Case("pinned, listed, does not verify - nothing is installed",
         content="tampered", args=("-v", NEWEST), status_before=True, installed=(OLDER,), status=1,
         message=f"{NOT_VERIFIED}\nFailed to download and run the specified quarzel: {NEWEST}\n",
         on_disk=(OLDER,), requests=("list", NEWEST)),
]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("case", CASES, ids=[c.id for c in CASES])
def test_auto_upgrade(bootstrap, repositories, packages, tmp_path, kind, case):
    repository = repositories(kind, case.content)
    for version in case.installed:
        bootstrap.install_by_hand(version, fake_client_script(version))
    for version in case.broken:
        executable = bootstrap.download_dir / version / "quarzel"
        executable.unlink()
        executable.mkdir()
    if case.status_before:
        bootstrap.write_status(seconds_ago=60)
    record = tmp_path / "record"
    env = {**repository.env, "FAKE_CLIENT_RECORD": str(record), "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    if case.system:
        env["QUARZEL_INSTALL_LOCATIONS"] = str(system_location(tmp_path, packages, case.system))
    args = [*case.args, *repository.args]

    result = bootstrap.run(*args, env=env)

    # A package refused names its cause first.
    cause = not_verified_hint(repository.package_url(NEWEST), bootstrap.installation.share) \
        if case.content == "tampered" else ""
    assert (result.returncode, result.stderr) == (case.status, cause + case.message)
    if case.runs:
        assert result.stdout == f"client {case.runs} ran\n"
        client = ClientRecord(record)
        assert client.version() == case.runs
        assert client.args() == client_arguments(args)
    else:
        assert result.stdout == ""
        assert not ClientRecord(record).ran()
    assert version_dir_states(bootstrap.download_dir) == {v: "valid" for v in case.on_disk}
    assert bootstrap.status_file.exists() == case.status_after
    check_requests(repository, case.requests)


@pytest.mark.parametrize("kind", KINDS)
def test_older_runs_at_once_while_the_newest_downloads_then_the_newest_runs(bootstrap, repositories, tmp_path,
                                                                            kind):
    repository = repositories(kind)
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    first, second = tmp_path / "first", tmp_path / "second"
    env = {**repository.env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}

    # The older client waits until the background download has marked the newest valid.
    result = bootstrap.run(*repository.args, "--table",
                           env={**env, "FAKE_CLIENT_RECORD": str(first),
                                "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir / NEWEST / "ok")})
    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {OLDER} ran\n")
    assert ClientRecord(first).args() == [*repository.args, "--table"]
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid", NEWEST: "valid"}
    assert bootstrap.status_file.exists()
    check_requests(repository, ("list", NEWEST))

    # Within the hour: the newest runs; only testing mode asks the repository again.
    repository.mark()
    result = bootstrap.run(*repository.args, env={**env, "FAKE_CLIENT_RECORD": str(second)})
    assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, "", f"client {NEWEST} ran\n")
    assert ClientRecord(second).version() == NEWEST
    check_requests(repository, ("list",) if kind == "testing" else ())


@pytest.mark.parametrize("kind", ["json", "s3"])
def test_throttle_keeps_the_repository_out_of_runs_within_the_hour(bootstrap, repositories, tmp_path, kind):
    repository = repositories(kind)
    env = {**repository.env, "FAKE_CLIENT_RECORD": str(tmp_path / "record")}
    assert bootstrap.run(*repository.args, env=env).returncode == 0
    recorded = bootstrap.last_upgrade_check()
    for _ in range(2):
        repository.mark()
        result = bootstrap.run(*repository.args, env=env)
        assert (result.returncode, result.stdout) == (0, f"client {NEWEST} ran\n")
        check_requests(repository, ())
    assert bootstrap.last_upgrade_check() == recorded

    # A check over an hour old is due again.
    bootstrap.write_status(seconds_ago=3601)
    repository.mark()
    assert bootstrap.run(*repository.args, env=env).returncode == 0
    check_requests(repository, ("list",))
    assert bootstrap.last_upgrade_check() > recorded


@pytest.mark.parametrize("kind", ["testing", "json", "s3"])
@pytest.mark.parametrize("system, runs", [((), None), (("1.2.4",), "1.2.4")], ids=["no system package",
                                                                                      "system package"])
def test_repository_unreachable(bootstrap, packages, tmp_path, kind, system, runs):
    env, args, base_url = unreachable_repository_args(kind)
    record = tmp_path / "record"
    env = {**env, "FAKE_CLIENT_RECORD": str(record), "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    if system:
        env["QUARZEL_INSTALL_LOCATIONS"] = str(system_location(tmp_path, packages, system))
    bootstrap.write_status(seconds_ago=60)

    result = bootstrap.run(*args, env=env)

    if runs:
        assert (result.returncode, result.stderr, result.stdout) == (CLIENT_STATUS, refused_hint(base_url),
                                                                     f"client {runs} ran\n")
        assert version_dir_states(bootstrap.download_dir) == {runs: "valid"}
        assert bootstrap.status_file.exists()
    else:
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr == refused_hint(base_url) + \
            f"No quarzel is available for download: url={base_url}, version={SERIES}\n"
        assert version_dir_states(bootstrap.download_dir) == {}
        assert not bootstrap.status_file.exists()


# Installed by hand, newer than anything the repository lists (a stale mirror, or an http:// base
# that someone on the path answers for).
INSTALLED_NEWER = "1.2.30"
OLDER_OFFER = f"The newest version offered, {NEWEST}, is older than the installed {INSTALLED_NEWER}, which runs instead"


@pytest.mark.parametrize("kind", ["testing", "json", "s3"])
@pytest.mark.parametrize("args, runs, requests", [
    ((), INSTALLED_NEWER, ("list",)),
    (("--upgrade",), INSTALLED_NEWER, ("list",)),
    (("-v", NEWEST), NEWEST, ("list", NEWEST)),  # a pin is fetched as asked, older or not
], ids=["auto-upgrade", "--upgrade", "pinned older"])
def test_a_listing_older_than_the_installed_version_is_never_downloaded_or_run(bootstrap, repositories, tmp_path,
                                                                             kind, args, runs, requests):
    repository = repositories(kind)
    bootstrap.install_by_hand(INSTALLED_NEWER, fake_client_script(INSTALLED_NEWER))
    record = tmp_path / "record"
    env = {**repository.env, "FAKE_CLIENT_RECORD": str(record)}
    args = [*args, "-o", "log_level=DEBUG", *repository.args]

    # A second run an hour later asks again and still finds nothing newer.
    for seconds_ago in (None, 3601):
        if seconds_ago:
            bootstrap.write_status(seconds_ago=seconds_ago)
            repository.mark()
        result = bootstrap.run(*args, env=env)
        assert (result.returncode, result.stderr, result.stdout) == (0, "", f"client {runs} ran\n")
        assert ClientRecord(record).version() == runs
        check_requests(repository, requests if seconds_ago is None or runs == INSTALLED_NEWER else ())
    expected_on_disk = {INSTALLED_NEWER, runs}
    assert version_dir_states(bootstrap.download_dir) == {v: "valid" for v in expected_on_disk}
    assert not list(bootstrap.download_dir.glob("*.downloading*"))
    assert (OLDER_OFFER in bootstrap.log()) == (runs == INSTALLED_NEWER)


def test_an_older_system_package_does_not_run_over_a_newer_installed_version(bootstrap, packages, tmp_path):
    env, args, base_url = unreachable_repository_args("json")
    record = tmp_path / "record"
    env = {**env, "FAKE_CLIENT_RECORD": str(record),
           "QUARZEL_INSTALL_LOCATIONS": str(system_location(tmp_path, packages, ("1.2.4",)))}
    bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
    bootstrap.write_status(seconds_ago=3601)

    result = bootstrap.run(*args, env=env)

    assert (result.returncode, result.stdout) == (0, f"client {NEWEST} ran\n"), result.stderr
    assert ClientRecord(record).version() == NEWEST


def run_on_terminal(bootstrap, args, env):
    """Runs the bootstrap with a pseudo-terminal as its standard streams; returns (status, output)."""
    command = shlex.join([str(bootstrap.exe), *args])
    result = subprocess.run(["script", "-qec", command, "/dev/null"], env={**bootstrap.env, **env},
                            capture_output=True, text=True, timeout=60, stdin=subprocess.DEVNULL)
    return result.returncode, result.stdout


@pytest.mark.skipif(shutil.which("script") is None, reason="script (util-linux) is not installed")
def test_progress_bar_on_a_terminal_only_for_foreground_downloads(bootstrap, repositories, tmp_path):
    repository = repositories("json")
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    env = {**repository.env, "FAKE_CLIENT_RECORD": str(tmp_path / "record"),
           "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir / NEWEST / "ok")}

    # Background download beside the older client: no bar.
    status, output = run_on_terminal(bootstrap, repository.args, env)
    assert status == 0, output
    assert f"client {OLDER} ran" in output
    assert "Installing version" not in output

    shutil.rmtree(bootstrap.download_dir / NEWEST)
    status, output = run_on_terminal(bootstrap, ["--upgrade", *repository.args], env)
    assert status == 0, output
    assert f"Installing version: {NEWEST}" in output
    assert "100%" in output
    assert output.index("100%") < output.index(f"client {NEWEST} ran")
