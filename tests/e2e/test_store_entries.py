"""The files the bootstrap writes in its download directory (the lock file, the status file, the
package file, a log file kept there) are never reached through a link, and never anything but
regular files: a link, a FIFO or a directory in their place is named, with its path, and nothing is
written through it or waited on."""

import pytest

from peers.repositories import Repository, closed_port
from quarzel_e2e import Planted, make_client_package, platform_tag, version_dir_states

SERIES = "1.2"
NEWEST = "1.2.27"
CLIENT_STATUS = 7
# A run that meets a FIFO must end, not hang: far more than a run needs.
RUN_TIMEOUT = 30
NOT_DOWNLOADED = f"Failed to download and run the specified quarzel: {NEWEST}\n"


@pytest.fixture(scope="module")
def repository(installation, tmp_path_factory):
    package = make_client_package(installation, NEWEST, tmp_path_factory.mktemp("packages"))
    served = Repository("json", [package], tmp_path_factory.mktemp("repository"), SERIES, platform_tag())
    yield served
    served.stop()


def plant(bootstrap, tmp_path, kind, name):
    return Planted(kind, bootstrap.download_dir / name, tmp_path / "elsewhere")


def versions_beside(planted, download_dir):
    """The version directories' states, the planted entry (which may be a directory) left out."""
    return {name: state for name, state in version_dir_states(download_dir).items() if name != planted.path.name}


def lock_line(planted):
    return f"Cannot open lock file {planted.path}: it is {planted.name}, not a regular file; remove it\n"


@pytest.mark.parametrize("kind", Planted.KINDS)
def test_pruning_names_what_stands_in_the_lock_files_place(bootstrap, tmp_path, kind):
    # A leftover of a cut-off install: pruning takes the lock to remove it. No repository is asked.
    bootstrap.install_by_hand("1.2.5", "#!/bin/sh\n", valid=False)
    planted = plant(bootstrap, tmp_path, kind, "downloadlck")

    result = bootstrap.run("-o", f"repository_base_url=http://127.0.0.1:{closed_port()}", timeout=RUN_TIMEOUT)

    assert (result.returncode, result.stdout, result.stderr) == (1, "", lock_line(planted))
    assert planted.still_there() and planted.elsewhere_untouched()
    assert versions_beside(planted, bootstrap.download_dir) == {"1.2.5": "invalid"}


@pytest.mark.parametrize("kind", Planted.KINDS)
def test_an_install_names_what_stands_in_the_lock_files_place(bootstrap, repository, tmp_path, kind):
    planted = plant(bootstrap, tmp_path, kind, "downloadlck")

    result = bootstrap.run("-v", NEWEST, *repository.args, env=repository.env, timeout=RUN_TIMEOUT)

    assert (result.returncode, result.stdout, result.stderr) == (1, "", lock_line(planted) + NOT_DOWNLOADED)
    assert planted.still_there() and planted.elsewhere_untouched()
    assert versions_beside(planted, bootstrap.download_dir) == {}


@pytest.mark.parametrize("kind", Planted.KINDS)
def test_a_log_file_in_the_download_directory_is_a_regular_file_or_nothing_runs(bootstrap, tmp_path, kind):
    planted = plant(bootstrap, tmp_path, kind, "log_bootstrap")

    result = bootstrap.run("--noup", "-o", f"log_bootstrap_file={planted.path}", timeout=RUN_TIMEOUT)

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"Cannot open the log file {planted.path}: it is {planted.name}, not a regular file\n"
    assert planted.still_there() and planted.elsewhere_untouched()


def test_a_log_file_elsewhere_is_the_users_choice_and_may_be_a_link(bootstrap, tmp_path):
    kept = tmp_path / "logs" / "quarzel.log"
    kept.parent.mkdir()
    link = tmp_path / "log_link"
    link.symlink_to(kept)

    result = bootstrap.run("--noup", "-o", f"log_bootstrap_file={link}", timeout=RUN_TIMEOUT)

    assert result.returncode == 1  # nothing is installed
    assert link.is_symlink() and "no autoupgrade option: True" in kept.read_text()
