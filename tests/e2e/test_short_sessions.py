"""Users whose sessions are short, or whose network is bad, still get their client at once and their
update soon: a repository that does not answer in time is asked by the background download
instead."""

import socket
import subprocess
import time

import pytest

import peers
from peers.repositories import Repository, free_port
from quarzel_e2e import fake_client_script, make_client_package, platform_tag, version_dir_states, wait_until
from test_resume import kill_part_way, package_answers, serve

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"


def slow_repository_note(base_url, version):
    return (f"The repository did not answer within 2 s: url={base_url}. Running the installed version "
            f"{version}; the check goes on in the background.\n")


@pytest.fixture(scope="module")
def packages(installation, tmp_path_factory):
    out = tmp_path_factory.mktemp("packages")
    return {v: make_client_package(installation, v, out) for v in (OLDER, NEWEST)}


@pytest.fixture
def silent_server():
    """A local TCP listener that takes connections and never answers: a network that drops every
    answer. Yields its URL."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    yield f"http://127.0.0.1:{listener.getsockname()[1]}"
    listener.close()


def run_until_the_background_listing_ends(bootstrap, *args, env, go_on):
    """Runs the bootstrap with a client that waits for `go_on`, which is made once the background
    download's listing has ended without a version to fetch. Returns (status, stdout, stderr)."""
    process = bootstrap.popen(*args, env={**env, "FAKE_CLIENT_WAIT_FOR": str(go_on)},
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wait_until(lambda: "The repository gave the background download no version to fetch" in bootstrap.log(),
                   what="the background listing's end")
        go_on.touch()
        stdout, stderr = process.communicate(timeout=60)
    finally:
        process.kill()
    return process.returncode, stdout, stderr


@pytest.mark.parametrize("kind", ["json", "testing"])
def test_a_repository_that_never_answers_holds_back_no_installed_client(bootstrap, silent_server, kind):
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    env = {"QUARZEL_TESTING": "1", "QUARZEL_HTTP_PORT": silent_server.rsplit(":", 1)[1]} if kind == "testing" \
        else {"QUARZEL_TESTING": ""}
    base_url = f"http://localhost:{silent_server.rsplit(':', 1)[1]}" if kind == "testing" else silent_server
    args = [] if kind == "testing" else ["-o", f"repository_base_url={silent_server}"]

    before = time.time()
    started = time.monotonic()
    result = bootstrap.run(*args, env=env, timeout=60)
    took = time.monotonic() - started

    assert (result.returncode, result.stdout, result.stderr) == (0, f"client {OLDER} ran\n",
                                                                 slow_repository_note(base_url, OLDER))
    # Generous: the point is that no listing limit (30 s of stall, 60 s in all) is waited out.
    assert took < 20
    assert bootstrap.last_upgrade_check() >= before
    if kind == "json":
        again = bootstrap.run(*args, env=env, timeout=60)
        assert (again.returncode, again.stdout, again.stderr) == (0, f"client {OLDER} ran\n", "")


def test_the_background_download_asks_a_slow_repository_and_installs_what_it_lists(bootstrap, packages,
                                                                                 tmp_path):
    repository = Repository("json", [packages[OLDER], packages[NEWEST]], tmp_path / "repository", SERIES,
                            platform_tag(), peer_args=("--listing-delay", "3"))
    try:
        bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
        # The client waits until the background download has marked the newest valid.
        result = bootstrap.run(*repository.args, env={**repository.env,
                                                      "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir /
                                                                                  NEWEST / "ok")},
                               timeout=60)
        assert (result.returncode, result.stdout, result.stderr) == (
            0, f"client {OLDER} ran\n", slow_repository_note(repository.base_url, OLDER))
        assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid", NEWEST: "valid"}
        listing = repository.listing_request()
        assert [line for line in repository.requests() if line == listing] == [listing, listing]
    finally:
        repository.stop()


@pytest.fixture(scope="module")
def large_package(installation, tmp_path_factory):
    # Incompressible filler, so that a slow server keeps the transfer going long enough to cut it.
    return make_client_package(installation, NEWEST, tmp_path_factory.mktemp("large"), padding=1 << 20)


def test_a_partial_download_goes_on_in_the_background_at_once_when_no_check_is_due(bootstrap, large_package,
                                                                                   tmp_path):
    port = free_port()
    recorded = kill_part_way(bootstrap, large_package, tmp_path / "cut", port, pinned=False)
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    bootstrap.write_status(0)  # the hourly check is not due

    repository = serve(large_package, tmp_path / "repository", "--port", str(port))
    try:
        result = bootstrap.run(*repository.args, env={**repository.env,
                                                      "FAKE_CLIENT_WAIT_FOR": str(bootstrap.download_dir /
                                                                                  NEWEST / "ok")},
                               timeout=60)
        assert (result.returncode, result.stdout, result.stderr) == (0, f"client {OLDER} ran\n", "")
        assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid", NEWEST: "valid"}
        # No listing: the record named the version and where its bytes came from.
        assert repository.requests() == [repository.signature_request(NEWEST), repository.package_request(NEWEST)]
        (answer,) = package_answers(repository)
        assert (answer["range"], answer["status"]) == (f"bytes={recorded}-", 206)
    finally:
        repository.stop()


def test_the_background_listing_keeps_its_hints_off_the_clients_terminal(bootstrap, tmp_path):
    # A slow repository that, once it answers, has no listing (404): the hint is the log's alone,
    # as the client is running on the terminal by then.
    content = tmp_path / "content"
    content.mkdir()
    go_on = tmp_path / "go-on"
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    with peers.start("static_server", "--directory", content, "--listing-delay", "3") as server:
        result = run_until_the_background_listing_ends(
            bootstrap, "-o", f"repository_base_url={server.url}", env={"QUARZEL_TESTING": ""}, go_on=go_on)
    assert result == (0, f"client {OLDER} ran\n", slow_repository_note(server.url, OLDER))
    assert "Hint: " in bootstrap.log()


def test_a_partial_download_is_continued_only_through_a_listing_where_a_manifest_is_required(
        bootstrap, large_package, tmp_path):
    # The package must then match a release manifest, which only a listing brings: this repository
    # offers none, so nothing is fetched.
    port = free_port()
    kill_part_way(bootstrap, large_package, tmp_path / "cut", port, pinned=False)
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    bootstrap.write_status(0)
    go_on = tmp_path / "go-on"

    repository = serve(large_package, tmp_path / "repository", "--port", str(port))
    try:
        result = run_until_the_background_listing_ends(
            bootstrap, *repository.args, "-o", "release_manifest=required", env=repository.env, go_on=go_on)
        assert result == (0, f"client {OLDER} ran\n", "")
        assert repository.requests() == repository.listing_requests()
        assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid"}
    finally:
        repository.stop()
