"""What --bootstrap-bundle may write and list in a folder that other machines read: two runs take turns,
nothing is written through a link or into a folder others can change, the index lists only packages that
verify, every file is readable by all, and a run ended from outside leaves nothing behind.

The repositories are real JSON-index servers on loopback (a slow one where a run must be caught in the
middle of its transfer); every package is signed with the test key."""

import json
import os
import shutil
import signal
import stat
import subprocess
import time

import pytest

from peers.repositories import Repository
from quarzel_e2e import name_of, make_client_packages, platform_tag, wait_until

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
PIECE_DELAY = 0.02              # seconds after each 4 KiB piece of the slow repository
NEWEST_PADDING = 1024 * 1024    # about 256 pieces: some five seconds on the wire
LOCK = ".bundle.lock"
WAITING = "Waiting for another bundle into {} to finish\n"


def tree(root):
    """{relative path: bytes, "link -> target" or "dir"} of everything below `root`, links not followed."""
    found = {}
    for path in sorted(root.rglob("*")):
        key = str(path.relative_to(root))
        if path.is_symlink():
            found[key] = f"link -> {os.readlink(path)}"
        elif path.is_dir():
            found[key] = "dir"
        else:
            found[key] = path.read_bytes()
    return found


@pytest.fixture(scope="module")
def packages(installation, tmp_path_factory):
    return make_client_packages(installation, (OLDER, NEWEST), tmp_path_factory.mktemp("packages"))


@pytest.fixture
def served(packages, tmp_path):
    repository = Repository("json", list(packages.values()), tmp_path / "repository", SERIES, platform_tag())
    yield repository
    repository.stop()


def earlier_bundle(share, packages):
    """`share` holding OLDER as an earlier bundle left it; returns its platform folder."""
    folder = share / SERIES / platform_tag()
    folder.mkdir(parents=True)
    for suffix in ("", ".signature"):
        shutil.copy2(f"{packages[OLDER]}{suffix}", folder / f"{name_of(OLDER)}{suffix}")
    (folder / "index.json").write_text(json.dumps([name_of(OLDER)]))
    return folder


def test_two_bundles_into_one_folder_take_turns(bootstrap, slow_packages, slow_repository, tmp_path):
    # The second run starts while the first is in the middle of its transfer: it waits for the first
    # to finish instead of sharing its files, so each publishes the package it verified, whole.
    share = tmp_path / "share"
    folder = share / SERIES / platform_tag()
    args = ("--bootstrap-bundle", str(share), *slow_repository.args)
    first = bootstrap.popen(*args, env=slow_repository.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    second = None
    try:
        wait_until(lambda: slow_repository.package_request(NEWEST) in slow_repository.requests(),
                   what="the first transfer")
        time.sleep(0.3)
        second = bootstrap.popen(*args, env=slow_repository.env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        first_out, first_err = first.communicate(timeout=120)
        published_first = (folder / name_of(NEWEST)).read_bytes()
        second_out, second_err = second.communicate(timeout=120)
    finally:
        for process in (first, second):
            if process and process.poll() is None:
                process.kill()

    whole = slow_packages[NEWEST].read_bytes()
    assert (first.returncode, first_err) == (0, "")
    assert published_first == whole
    assert (second.returncode, second_err) == (0, WAITING.format(folder))
    assert first_out == second_out
    assert (folder / name_of(NEWEST)).read_bytes() == whole
    assert slow_repository.requests().count(slow_repository.package_request(NEWEST)) == 2
    assert sorted(p.name for p in folder.iterdir()) == sorted(
        [LOCK, "index.json", name_of(NEWEST), name_of(NEWEST) + ".signature"])


def refusal_cases():
    """(id, set-up of the share, the message its one line says, given the share), for a run that must refuse
    the share and write nothing into it or anywhere else."""
    def link_at(level):
        def make(share, elsewhere):
            share.mkdir()
            target = share / SERIES
            if level == "platform":
                target.mkdir()
                target = target / platform_tag()
            target.symlink_to(elsewhere, target_is_directory=True)
            return target
        return make

    def mode_of(level, mode):
        def make(share, _elsewhere):
            target = share if level == "given" else share / SERIES / platform_tag()
            target.mkdir(parents=True)
            target.chmod(mode)
            return target
        return make

    def index_directory(share, _elsewhere):
        folder = share / SERIES / platform_tag()
        (folder / "index.json").mkdir(parents=True)
        return folder / "index.json"

    def other_owner(share, _elsewhere):
        share.mkdir()
        os.chown(share, 65534, 65534)
        return share

    linked = "Cannot use {} for the bundle: it is a symbolic link, which a bundle never follows"
    writable = "The folder {{}} can be written by other users (mode {}), so a bundle in it cannot be trusted: chmod 755 {{}}"
    cases = [
        ("series level a link", link_at("series"), linked),
        ("platform level a link", link_at("platform"), linked),
        ("given folder writable by all", mode_of("given", 0o777), writable.format("0777")),
        ("platform level writable by its group", mode_of("platform", 0o775), writable.format("0775")),
        ("index a directory", index_directory,
         "Cannot write {}: a directory is in its place; remove it. Nothing was written to {share}."),
    ]
    if os.geteuid() == 0:
        cases.append(("given folder of another user", other_owner,
                      "The folder {} belongs to another user, so a bundle in it cannot be trusted: use a folder of "
                      "your own, or have it made yours (chown) and chmod 755 {}"))
    return cases


@pytest.mark.parametrize("make, message", [c[1:] for c in refusal_cases()], ids=[c[0] for c in refusal_cases()])
def test_a_bundle_writes_nothing_where_it_could_land_elsewhere_or_be_changed(bootstrap, served, tmp_path, make,
                                                                              message):
    share, elsewhere = tmp_path / "share", tmp_path / "elsewhere"
    elsewhere.mkdir()
    culprit = make(share, elsewhere)
    before = tree(share)

    result = bootstrap.run("--bootstrap-bundle", str(share), *served.args, env=served.env)

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == message.format(culprit, culprit, share=share) + "\n"
    assert tree(share) == before
    assert list(elsewhere.iterdir()) == []


def test_the_index_lists_only_packages_whose_signature_verifies(bootstrap, served, packages, tmp_path):
    # Files of the folder that no bundle verified: a junk package with a junk signature, a link to a file
    # elsewhere, a package without a signature. Each is named once and left as it is; a machine with nothing
    # installed then runs the newest verified version.
    share = tmp_path / "share"
    folder = earlier_bundle(share, packages)
    (folder / name_of("1.2.99")).write_bytes(b"not a package")
    (folder / f"{name_of('1.2.99')}.signature").write_bytes(b"not a signature")
    (folder / name_of("1.2.98")).symlink_to("/etc/hostname")
    shutil.copy2(f"{packages[OLDER]}.signature", folder / f"{name_of('1.2.98')}.signature")
    shutil.copy2(packages[OLDER], folder / name_of("1.2.97"))
    planted = {k: v for k, v in tree(share).items() if "1.2.9" in k}

    result = bootstrap.run("--bootstrap-bundle", str(share), *served.args, env=served.env)

    assert result.returncode == 0
    assert result.stderr == (
        f"Not listed in the index: {name_of('1.2.99')}: its signature does not verify it\n"
        f"Not listed in the index: {name_of('1.2.98')}: it is a symbolic link\n"
        f"Not listed in the index: {name_of('1.2.97')}: its signature cannot be read: No such file or directory\n")
    assert result.stdout.endswith(f"Wrote {folder / 'index.json'}, which lists {NEWEST}, {OLDER}\n")
    assert json.loads((folder / "index.json").read_text()) == [name_of(NEWEST), name_of(OLDER)]
    assert {k: v for k, v in tree(share).items() if "1.2.9" in k} == planted

    offline = ["-o", f"repository_base_url={share.as_uri()}"]
    served.stop()
    installed = bootstrap.run(*offline, env={"QUARZEL_TESTING": ""})
    assert (installed.returncode, installed.stdout, installed.stderr) == (0, f"client {NEWEST} ran\n", "")


def test_a_bundle_is_readable_by_all_whatever_the_file_creation_mask(bootstrap, served, tmp_path):
    share = tmp_path / "new" / "share"
    result = bootstrap.run("--bootstrap-bundle", str(share), *served.args, env=served.env,
                           preexec_fn=lambda: os.umask(0o077))
    assert (result.returncode, result.stderr) == (0, "")
    folder = share / SERIES / platform_tag()
    modes = {str(p.relative_to(tmp_path)): stat.S_IMODE(p.stat().st_mode)
             for p in [tmp_path / "new", share, share / SERIES, folder] + [
                 folder / n for n in (name_of(NEWEST), f"{name_of(NEWEST)}.signature", "index.json")]}
    expected = {k: 0o755 for k in ("new", "new/share", f"new/share/{SERIES}", f"new/share/{SERIES}/{platform_tag()}")}
    expected.update({f"new/share/{SERIES}/{platform_tag()}/{n}": 0o644
                     for n in (name_of(NEWEST), f"{name_of(NEWEST)}.signature", "index.json")})
    assert modes == expected


@pytest.mark.parametrize("request_signal", [signal.SIGTERM, signal.SIGHUP], ids=["SIGTERM", "SIGHUP"])
@pytest.mark.parametrize("start", ["earlier bundle", "new folder"])
def test_a_bundle_ended_by_a_termination_request_leaves_nothing(bootstrap, slow_packages, slow_repository,
                                                                tmp_path, request_signal, start):
    share = tmp_path / "share"
    if start == "earlier bundle":
        earlier_bundle(share, slow_packages)
        (share / SERIES / platform_tag() / LOCK).touch()
    before = tree(share) if share.exists() else None

    process = bootstrap.popen("--bootstrap-bundle", str(share), *slow_repository.args, env=slow_repository.env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_until(lambda: slow_repository.package_request(NEWEST) in slow_repository.requests(),
                   what="the transfer")
        time.sleep(0.3)
        process.send_signal(request_signal)
        stdout, stderr = process.communicate(timeout=30)
    finally:
        process.kill()

    assert (process.returncode, stdout, stderr) == (-request_signal, "", "")
    if before is None:
        assert not share.exists()
    else:
        assert tree(share) == before
