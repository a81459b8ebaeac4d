"""A client runs, and is installed, only from a download directory that belongs to the user (or
root) and that neither its group nor other users may write to; and only when its version directory,
client and marker are the user's (or root's) too. Anyone else who could write there could plant a
client for the user to run. Listing the repository and the bootstrap's own version need none of it.
"""

import os

import pytest

from peers.repositories import Repository, closed_port
from quarzel_e2e import fake_client_script, make_client_package, platform_tag

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
ANOTHER_USER = 65534  # nobody

needs_root = pytest.mark.skipif(os.geteuid() != 0, reason="needs root, to give an entry to another user")

# How the bootstrap is run: with no upgrade, pinned, and upgrading against a repository that is not
# there (the refusal comes before pruning and before any request).
INVOCATIONS = {"noup": ["--noup"], "pinned": ["-v", NEWEST, "--noup"],
               "auto upgrade": ["-o", "repository_base_url=http://127.0.0.1:{port}"]}


def invocation(name):
    return [arg.format(port=closed_port()) for arg in INVOCATIONS[name]]


def installed_and_left_over(bootstrap):
    """A valid NEWEST, and the leftover of an install that was cut off, which pruning would remove."""
    bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER), valid=False)


def writable_by_others(directory, mode):
    return (f"The download directory {directory} can be written by other users (mode {mode:04o}), so no client "
            f"in it can be trusted: chmod 700 {directory}\n")


@pytest.mark.parametrize("how", INVOCATIONS)
@pytest.mark.parametrize("mode", [0o777, 0o770, 0o702, 0o1777], ids=oct)
def test_a_download_directory_others_may_write_runs_nothing(bootstrap, mode, how):
    installed_and_left_over(bootstrap)
    bootstrap.download_dir.chmod(mode)

    result = bootstrap.run(*invocation(how))

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == writable_by_others(bootstrap.download_dir, mode)
    # Not pruned, not locked, nothing recorded.
    assert sorted(p.name for p in bootstrap.download_dir.iterdir()) == sorted([OLDER, NEWEST])
    assert oct(bootstrap.download_dir.stat().st_mode & 0o7777) == oct(mode)


@pytest.mark.parametrize("mode", [0o700, 0o750, 0o755], ids=oct)
def test_a_download_directory_only_its_owner_may_write_runs_the_client(bootstrap, mode):
    bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
    bootstrap.download_dir.chmod(mode)

    result = bootstrap.run("--noup")

    assert (result.returncode, result.stdout, result.stderr) == (0, f"client {NEWEST} ran\n", "")


@needs_root
def test_a_download_directory_of_another_user_runs_nothing(bootstrap):
    installed_and_left_over(bootstrap)
    bootstrap.download_dir.chmod(0o700)
    os.chown(bootstrap.download_dir, ANOTHER_USER, ANOTHER_USER)

    result = bootstrap.run("--noup")

    directory = bootstrap.download_dir
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == (f"The download directory {directory} belongs to another user, so no client in it can "
                             "be trusted: use a directory of your own (QUARZEL_DOWNLOAD_DIR), or have it made yours "
                             f"(chown) and chmod 700 {directory}\n")


@pytest.fixture
def repository(installation, tmp_path):
    package = make_client_package(installation, NEWEST, tmp_path / "packages")
    served = Repository("json", [package], tmp_path / "repository", SERIES, platform_tag())
    yield served
    served.stop()


def test_the_bootstrap_version_and_the_listing_still_answer(bootstrap, repository):
    bootstrap.download_dir.mkdir()
    bootstrap.download_dir.chmod(0o777)

    version = bootstrap.run("--bootstrap-version")
    listing = bootstrap.run("--versions", *repository.args)

    assert (version.returncode, version.stdout, version.stderr) == (0, "Version: 1.2.0\n", "")
    assert (listing.returncode, listing.stdout, listing.stderr) == (0, f"{NEWEST}\n", "")


@needs_root
@pytest.mark.parametrize("entry", ["version directory", "client", "marker"])
def test_a_version_with_an_entry_of_another_user_is_not_installed(bootstrap, entry):
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    planted = bootstrap.install_by_hand(NEWEST, fake_client_script(NEWEST))
    os.chown({"version directory": planted, "client": planted / "quarzel", "marker": planted / "ok"}[entry],
             ANOTHER_USER, ANOTHER_USER)

    newest = bootstrap.run("--noup")
    pinned = bootstrap.run("--noup", "-v", NEWEST)

    assert (newest.returncode, newest.stdout, newest.stderr) == (0, f"client {OLDER} ran\n", "")
    assert (pinned.returncode, pinned.stdout) == (1, "")
    assert pinned.stderr.startswith(f"The specified version {NEWEST} doesn't exists.")
