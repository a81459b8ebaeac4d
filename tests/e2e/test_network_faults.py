"""When the network lets the user down: no repository (a train, a VPN down), a server or proxy that
stalls, a body without end, and proxy credentials written into the proxy host. None of them may cost
the user a run that could have worked, a hang, memory beyond the limit, or a leaked secret."""

import json
import shutil
import time

import pytest

import peers
from peers.repositories import closed_port, unreachable_repository_args
from quarzel_e2e import (fake_client_script, not_found_hint, platform_tag, refused_hint, run_measured,
                         sanitized_build, version_dir_states)

SERIES = "1.2"
CLIENT_STATUS = 7


def offline_message(base_url, version):
    return f"The repository could not be reached: url={base_url}. Running the installed version {version}.\n"


def no_quarzel_message(base_url):
    return f"No quarzel is available for download: url={base_url}, version={SERIES}\n"


def install(bootstrap, *versions):
    for version in versions:
        bootstrap.install_by_hand(version, fake_client_script(version))


@pytest.fixture
def json_repository(tmp_path):
    """serve(index): a static server whose listing for this series and platform is `index` (a JSON
    text), or a 404 page when `index` is None. Returns (env, args, base URL)."""
    started = []

    def serve(index):
        content = tmp_path / "repository"
        folder = content / SERIES / platform_tag()
        folder.mkdir(parents=True)
        if index is not None:
            (folder / "index.json").write_text(index)
        server = peers.start("static_server", "--directory", content)
        started.append(server)
        return {"QUARZEL_TESTING": ""}, ["-o", f"repository_base_url={server.url}"], server.url

    yield serve
    for server in started:
        server.stop()



def test_on_a_terminal_the_offline_note_is_yellow_and_a_failure_red(bootstrap):
    env, args, base_url = unreachable_repository_args("json")
    install(bootstrap, "1.2.4")
    status, output = bootstrap.run_on_terminal(*args, env=env)
    assert status == 0, output
    note = offline_message(base_url, "1.2.4").rstrip("\n")
    assert f"\x1b[33m{note}\x1b[0m" in output and "\x1b[31m" not in output
    # With nothing installed the same repository is a failure, after its retries (notes too).
    shutil.rmtree(bootstrap.download_dir / "1.2.4")
    status, output = bootstrap.run_on_terminal(*args, "--upgrade", env=env)
    assert status == 1
    assert "\x1b[31mNo quarzel is available for download: " in output
    assert output.count("\x1b[33mRequest for ") == 2 and output.count("\x1b[31m") == 1

@pytest.mark.parametrize("kind", ["testing", "json", "s3"])
def test_offline_the_newest_installed_version_runs_and_the_next_runs_start_at_once(bootstrap, kind):
    env, args, base_url = unreachable_repository_args(kind)
    env = {**env, "FAKE_CLIENT_STATUS": str(CLIENT_STATUS)}
    install(bootstrap, "1.2.4", "1.2.5")

    before = time.time()
    result = bootstrap.run(*args, env=env)

    assert (result.returncode, result.stdout, result.stderr) == (CLIENT_STATUS, "client 1.2.5 ran\n",
                                                                 refused_hint(base_url) +
                                                                 offline_message(base_url, "1.2.5"))
    assert bootstrap.last_upgrade_check() >= before
    if kind != "testing":  # testing mode looks at every run
        again = bootstrap.run(*args, env=env)
        assert (again.returncode, again.stdout, again.stderr) == (CLIENT_STATUS, "client 1.2.5 ran\n", "")
        assert bootstrap.log().count("skipping auto upgrade") == 1


# A repository that gave no listing (unreachable, or an error page) leaves the installed client to run;
# one that answered with an empty listing offers nothing, and --upgrade insists on the repository:
# both keep their failure.
@pytest.mark.parametrize("index, args, runs", [
    (None, (), "1.2.5"),
    ("<html>Sign in to the train's network</html>", (), "1.2.5"),
    ("[]", (), None),
    ("[]", ("--upgrade",), None),
    (None, ("--upgrade",), None),
], ids=["404 page", "not a listing", "empty listing", "empty listing, upgrade", "404 page, upgrade"])
def test_only_a_repository_that_gave_no_listing_lets_the_installed_version_run(bootstrap, json_repository,
                                                                               index, args, runs):
    env, repository_args, base_url = json_repository(index)
    install(bootstrap, "1.2.5")

    result = bootstrap.run(*repository_args, *args, env=env)

    hint = not_found_hint(f"{base_url}/{SERIES}/{platform_tag()}/index.json") if index is None else ""
    if runs:
        assert (result.returncode, result.stdout, result.stderr) == (0, f"client {runs} ran\n",
                                                                     hint + offline_message(base_url, runs))
        assert bootstrap.status_file.exists()
    else:
        assert (result.returncode, result.stdout, result.stderr) == (1, "", hint + no_quarzel_message(base_url))
        assert not bootstrap.status_file.exists()
    assert version_dir_states(bootstrap.download_dir) == {"1.2.5": "valid"}


def test_a_dripping_repository_is_given_up_within_a_bounded_time(bootstrap, tmp_path):
    # A byte a second kept the listing going for as long as the server went on; it must now be
    # abandoned after 30 s below 1 KiB/s (the 60 s limit of a listing would also end it). With a
    # version installed the listing is made once and waited for 2 s at most, and the installed
    # client runs while the background download asks again.
    install(bootstrap, "1.2.5")
    with peers.start("endless_server", "--drip", "1") as server:
        started = time.monotonic()
        result = bootstrap.run("-o", "log_level=DEBUG", "-o", f"repository_base_url={server.url}",
                               env={"QUARZEL_TESTING": ""}, timeout=75)
        took = time.monotonic() - started
    assert (result.returncode, result.stdout, result.stderr) == (
        0, "client 1.2.5 ran\n", f"The repository did not answer within 2 s: url={server.url}. Running the "
                                 "installed version 1.2.5; the check goes on in the background.\n")
    assert took < 65
    assert "Failed to list the available quarzel files in remote: " in bootstrap.log()


def test_an_endless_package_fails_cleanly_in_flat_memory(bootstrap, tmp_path):
    # The listing names 1.2.27; its package is a chunked body without end. Nothing is installed, so it
    # downloads in the foreground, within a limit of 65 MiB, to a file: the memory the run takes does
    # not grow with the body.
    limit = 65 << 20
    name = f"quarzel-1.2.27-{platform_tag()}.zip"
    content = tmp_path / "repository"
    content.mkdir()
    (content / name).write_bytes(b"listed only")
    with peers.start("endless_server") as endless, \
            peers.start("static_server", "--directory", content, "--redirect", f"/{name}={endless.url}/{name}") \
            as server:
        status, stdout, stderr, peak_kib = run_measured(
            bootstrap, tmp_path, "-o", f"max_package_size={limit}",
            env={"QUARZEL_TESTING": "1", "QUARZEL_HTTP_PORT": str(server.port)})
    assert (status, stdout) == (1, "")
    assert stderr.endswith("Failed to download quarzel. Check network connectivity: 1.2.27\n")
    assert version_dir_states(bootstrap.download_dir) == {}
    assert list(bootstrap.download_dir.glob("*.zip.downloading")) == []
    if not sanitized_build():  # the sanitizers' allocator keeps what is freed
        # What the program needs (some 16 MiB, the libraries mostly), and none of the body's 65 MiB.
        assert peak_kib * 1024 < 40 << 20


SECRET = "S3cret-in-host"


@pytest.mark.parametrize("proxy_host, proxy_up", [
    (f"http://alice:{SECRET}@127.0.0.1", True),
    (f"alice:{SECRET}@127.0.0.1", False),
], ids=["proxy answers", "proxy unreachable"])
def test_proxy_credentials_in_the_host_are_never_logged_or_shown(bootstrap, json_repository, tmp_path,
                                                                  proxy_host, proxy_up):
    env, args, base_url = json_repository(json.dumps([f"quarzel-1.2.5-{platform_tag()}.zip"]))
    record, credentials = tmp_path / "record.jsonl", tmp_path / "credentials"
    credentials.write_text(f"alice:{SECRET}")
    with peers.start("recording_proxy", "--record", record, "--credentials-file", credentials) as proxy:
        port = proxy.port if proxy_up else closed_port()
        proxy_args = ["--proxy-host", proxy_host, "--proxy-port", str(port), "-o", "log_level=DEBUG", *args]
        listing = bootstrap.run("--versions", *proxy_args, env=env)
        upgrade = bootstrap.run(*proxy_args, env=env)
    if proxy_up:
        # The credentials still reach the proxy: only what is written down hides them.
        assert listing.stdout == "1.2.5\n"
        assert json.loads(record.read_text().splitlines()[0])["credentials"] == f"alice:{SECRET}"
    else:
        assert upgrade.stderr == (f"Hint: the proxy 127.0.0.1:{port} cannot be reached: check --proxy-host and "
                                  "--proxy-port (or the proxy variables), and that the proxy runs.\n"
                                  + no_quarzel_message(base_url))
    log = bootstrap.log()
    assert "proxy_host:http://***@127.0.0.1" in log or "proxy_host:***@127.0.0.1" in log
    for text in (log, listing.stdout, listing.stderr, upgrade.stdout, upgrade.stderr):
        assert SECRET not in text
