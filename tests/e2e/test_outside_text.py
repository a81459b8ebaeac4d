"""Text from outside as the user meets it, against real local repositories: the credentials of a
repository URL never reach the terminal or the log, listing entries and what servers say are shown
with their control characters escaped, and a listed name whose version is not a version string
(one of the store's own files, a path) is passed over. A version given with -v or in the options
must be a version string."""

import json
import subprocess

import pytest

from peers.repositories import Repository, closed_port, missing_peers
from quarzel_e2e import fake_client_script, make_client_packages, not_found_hint, platform_tag, refused_hint

SERIES = "1.2"
OLDER, NEWEST = "1.2.5", "1.2.27"
USER, SECRET = "reader", "S3cretWord"
VERSION_FORM = "must be a version (digits separated by dots, such as 1.2.27), not"


def package_name(version):
    return f"quarzel-{version}-{platform_tag()}.zip"


def with_credentials(url):
    return url.replace("http://", f"http://{USER}:{SECRET}@", 1)


def shown(url):
    return url.replace("http://", "http://***@", 1)


def run(bootstrap, *args, env=None):
    """Runs the bootstrap and gives (status, output, error output) as bytes: what reaches a terminal
    is checked byte for byte, invalid UTF-8 included."""
    process = bootstrap.popen(*args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        stdout, stderr = process.communicate(timeout=60)
    finally:
        process.kill()
    return process.returncode, stdout, stderr


def assert_fit_to_show(bootstrap, stdout: bytes, stderr: bytes):
    """The output, the error output and the log are UTF-8 without a control character but the line
    end: nothing a terminal would act on."""
    log = bootstrap.log_file.read_bytes()
    for data, what in ((stdout, "the output"), (stderr, "the error output"), (log, "the log")):
        text = data.decode("utf-8")  # fails on bytes that are no UTF-8
        acting = sorted({hex(ord(c)) for c in text if (ord(c) < 0x20 and c != "\n") or 0x7f <= ord(c) <= 0x9f})
        assert not acting, f"{what} holds {acting}: {text!r}"


@pytest.fixture(scope="module")
def packages(installation, tmp_path_factory):
    return make_client_packages(installation, (OLDER, NEWEST), tmp_path_factory.mktemp("packages"))


@pytest.fixture
def repository(packages, tmp_path):
    """repository(kind, extra=(), versions=(OLDER, NEWEST)): a repository of the signed packages of
    `versions` that also lists the package names of `extra` (versions as str, or bytes for names
    that are no UTF-8); the files of those hold nothing, and a name with a "/" is only in the
    JSON index."""
    started = []

    def make(kind, extra=(), versions=(OLDER, NEWEST)):
        missing = missing_peers(kind)
        if missing:
            pytest.skip(missing)
        odd_dir = tmp_path / "odd"
        odd_dir.mkdir(exist_ok=True)
        names = [package_name(v if isinstance(v, str) else v.decode("utf-8", "surrogateescape")) for v in extra]
        files = []
        for name in names:
            if "/" not in name:
                files.append(odd_dir / name)
                files[-1].write_bytes(b"zip")
                (odd_dir / (name + ".signature")).write_bytes(b"sig")
        repo = Repository(kind, [packages[v] for v in versions] + files, tmp_path / f"repo-{kind}", SERIES,
                          platform_tag())
        started.append(repo)
        if kind == "json":
            # Control characters as JSON escapes, anything else as it is: bytes that are no UTF-8 too.
            names = [package_name(v) for v in versions] + names
            index_of(repo).write_bytes(json.dumps(names, ensure_ascii=False).encode("utf-8", "surrogateescape"))
        return repo

    yield make
    for repo in started:
        repo.stop()


def index_of(repo):
    return repo.root / "content" / SERIES / platform_tag() / "index.json"


# The credentials of a repository URL: never on the terminal nor in the log, at the default level
# or at DEBUG, whichever way the run goes. Each case prepares a run and says what it shows: its
# status, its output, its error output (whole, or the lines it holds) and log lines, each with the
# level it is written at.


def search_url(base):
    return f"{base}/{SERIES}/{platform_tag()}/index.json"


def package_url(base, version=NEWEST):
    return f"{base}/{SERIES}/{platform_tag()}/{package_name(version)}"


def unreachable(bootstrap, repository):
    base = f"http://127.0.0.1:{closed_port()}/q"
    return dict(base=base, status=1,
                stderr=refused_hint(base) + f"No quarzel is available for download: url={shown(base)}, "
                f"version={SERIES}\n",
                log=[("debug", f"Checking Repository: {shown(search_url(base))}"),
                     ("debug", f"Failed to list the available quarzel files in remote: {shown(search_url(base))}, ")])


def unreachable_with_a_version_installed(bootstrap, repository):
    base = f"http://127.0.0.1:{closed_port()}/q"
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    message = f"The repository could not be reached: url={shown(base)}. Running the installed version {OLDER}."
    return dict(base=base, status=0, stdout=f"client {OLDER} ran\n", stderr=refused_hint(base) + message + "\n",
                log=[("warning", message)])


def listing_not_found(bootstrap, repository):
    base = repository("json").base_url + "/missing"
    hint = not_found_hint(shown(search_url(base)))
    return dict(base=base, status=1,
                stderr=hint + f"No quarzel is available for download: url={shown(base)}, version={SERIES}\n",
                log=[("warning", hint.strip()), ("debug", f"Checking Repository: {shown(search_url(base))}")])


def package_not_found(bootstrap, repository):
    repo = repository("json")
    (index_of(repo).parent / package_name(NEWEST)).unlink()
    base = repo.base_url
    hint = not_found_hint(shown(package_url(base)))
    return dict(base=base, status=1,
                stderr_lines=[hint.strip(), f"Failed to download quarzel. Check network connectivity: {NEWEST}"],
                log=[("warning", hint.strip()), ("debug", f"Downloading {shown(package_url(base))}"),
                     ("debug", f"The signature was found: {shown(package_url(base))}.signature")])


def installed(bootstrap, repository):
    base = repository("json").base_url
    return dict(base=base, status=0, stdout=f"client {NEWEST} ran\n",
                log=[("debug", f"Downloading {shown(package_url(base))}")])


def versions_listed(bootstrap, repository):
    base = repository("json").base_url
    return dict(base=base, args=["--versions"], status=0, stdout=f"{NEWEST}\n{OLDER}\n", stderr="",
                log=[("debug", f"Checking Repository: {shown(search_url(base))}")])


def versions_not_found(bootstrap, repository):
    base = repository("json").base_url + "/missing"
    hint = not_found_hint(shown(search_url(base)))
    return dict(base=base, args=["--versions"], status=1, stdout="", stderr=hint, log=[("warning", hint.strip())])


@pytest.mark.parametrize("level", ["INFO", "DEBUG"])
@pytest.mark.parametrize("case", [unreachable, unreachable_with_a_version_installed, listing_not_found,
                                  package_not_found, installed, versions_listed, versions_not_found],
                         ids=lambda case: case.__name__)
def test_credentials_of_the_repository_url_are_never_shown(bootstrap, repository, case, level):
    seen = case(bootstrap, repository)
    status, stdout, stderr = run(bootstrap, *seen.get("args", []), "-o",
                                 f"repository_base_url={with_credentials(seen['base'])}", "-o", f"log_level={level}",
                                 env={"QUARZEL_TESTING": ""})
    stdout, stderr, log = stdout.decode(), stderr.decode(), bootstrap.log()
    assert status == seen["status"], stderr
    if "stdout" in seen:
        assert stdout == seen["stdout"]
    if "stderr" in seen:
        assert stderr == seen["stderr"]
    for line in seen.get("stderr_lines", []):
        assert line in stderr.splitlines()
    for line_level, message in seen["log"]:
        if line_level != "debug" or level == "DEBUG":
            assert f" {line_level} {message}" in log
    for text in (stdout, stderr, log):
        assert SECRET not in text and f"{USER}:" not in text


# Listing entries that would act on a terminal: an OSC title and a screen clear, a C1 control
# (U+009B, a CSI of its own), bytes that are no UTF-8. Each names the newest "version", so that the
# bootstrap of before tried to install it and printed it in its failure.
HOSTILE = {
    "escape sequences": "9.9\x1b]0;PWNED\x07\x1b[2J",
    "C1 control": "9.9\u009b31m",
    "no UTF-8": b"9.9\xff\x85\xc2",
}


# How the debug log shows the version, or None when the listing does not read as one: JSON of
# bytes that are no UTF-8, XML holding an ESC. The HTML reader drops C0 controls, and reads a page
# that is no UTF-8 as Latin-1.
@pytest.mark.parametrize("kind, hostile, shown_version", [
    ("json", "escape sequences", "9.9\\x1b]0;PWNED\\x07\\x1b[2J"),
    ("json", "C1 control", "9.9\\u009b31m"),
    ("json", "no UTF-8", None),
    ("s3", "escape sequences", None),
    ("s3", "C1 control", "9.9\\u009b31m"),
    ("testing", "escape sequences", "9.9]0;PWNED[2J"),
    ("testing", "C1 control", "9.9\\u009b31m"),
    ("testing", "no UTF-8", "9.9\u00ff\\u0085\u00c2"),
])
def test_hostile_listing_entries_never_reach_the_terminal_raw(bootstrap, repository, kind, hostile, shown_version):
    readable = shown_version is not None
    repo = repository(kind, extra=[HOSTILE[hostile]])
    args = [*repo.args, "-o", "log_level=DEBUG"]

    status, stdout, stderr = run(bootstrap, "--versions", *args, env=repo.env)
    assert_fit_to_show(bootstrap, stdout, stderr)
    assert (status, stdout.decode()) == ((0, f"{NEWEST}\n{OLDER}\n") if readable else (1, ""))

    status, stdout, stderr = run(bootstrap, *args, env=repo.env)
    assert_fit_to_show(bootstrap, stdout, stderr)
    if readable:
        assert (status, stdout.decode(), stderr.decode()) == (0, f"client {NEWEST} ran\n", "")
        assert bootstrap.versions_on_disk() == [NEWEST]
        assert f'"{shown_version}" is not a version\n' in bootstrap.log()
    else:
        assert (status, stdout.decode()) == (1, "")
        assert stderr.decode().endswith(
            f"No quarzel is available for download: url={repo.base_url}, version={SERIES}\n")
        assert bootstrap.versions_on_disk() == []


# Listed "versions" that name the store's own files or a path, or are no version string; the ones
# that compare as newer than every version would have been installed.
NOT_VERSIONS = ["downloadlck", "autoupgrade", "1..2", "9..2", "../x", "9/../x", "1.2.", ".9"]


@pytest.mark.parametrize("kind", ["json", "testing"])
@pytest.mark.parametrize("odd", NOT_VERSIONS)
def test_a_listed_name_that_is_no_version_is_passed_over(bootstrap, repository, kind, odd):
    if "/" in odd and kind == "testing":
        pytest.skip("a file name holds no /")
    repo = repository(kind, extra=[odd])
    status, stdout, stderr = run(bootstrap, *repo.args, "-o", "log_level=DEBUG", env=repo.env)
    assert (status, stdout.decode(), stderr.decode()) == (0, f"client {NEWEST} ran\n", "")
    assert bootstrap.versions_on_disk() == [NEWEST]
    assert (bootstrap.download_dir / "downloadlck").is_file()
    assert bootstrap.status_file.is_file()
    odd_name = package_name(odd) if kind == "testing" else f"{SERIES}/{platform_tag()}/{package_name(odd)}"
    assert f'debug Passing over {odd_name}: "{odd}" is not a version\n' in bootstrap.log()
    assert repo.requests() == [*repo.listing_requests(), repo.signature_request(NEWEST), repo.package_request(NEWEST)]

    status, stdout, stderr = run(bootstrap, "--versions", *repo.args, env=repo.env)
    assert (status, stdout.decode(), stderr.decode()) == (0, f"{NEWEST}\n{OLDER}\n", "")


@pytest.mark.parametrize("odd", NOT_VERSIONS)
def test_a_listing_of_names_that_are_no_versions_offers_nothing(bootstrap, repository, odd):
    repo = repository("json", extra=[odd], versions=())
    status, stdout, stderr = run(bootstrap, *repo.args, env=repo.env)
    assert (status, stdout.decode(), stderr.decode()) == (
        1, "", f"No quarzel is available for download: url={repo.base_url}, version={SERIES}\n")
    assert bootstrap.versions_on_disk() == []
    assert repo.requests() == repo.listing_requests()


# A version to run given with -v or in the options is checked the same way, before anything else
# is done: its text is shown escaped.
BAD_PINNED = {"downloadlck": "downloadlck", "autoupgrade": "autoupgrade", "../x": "../x", "1..2": "1..2",
              "1.2.": "1.2.", "1.2.27 ": "1.2.27 ", "1.2\x1b[2J": "1.2\\x1b[2J", "1.2\u009b": "1.2\\u009b"}


def pinned_by(bootstrap, how, value):
    """(arguments, what the error names) for `value` given as the version to run by `how`."""
    if how in ("-v", "--version"):
        return [how, value], "-v/--version"
    if how == "-o":
        return ["-o", f"version={value}"], f"-o version={BAD_PINNED.get(value, value)}: version"
    user_file = bootstrap.home / ".quarzel" / "config"
    user_file.parent.mkdir(parents=True, exist_ok=True)
    user_file.write_text(f"[options]\nnoup = false\nversion = {value}\n")
    return [], f"{user_file}:3: version"


@pytest.mark.parametrize("how", ["-v", "--version", "-o", "the user's options file"])
@pytest.mark.parametrize("value", list(BAD_PINNED))
def test_a_version_to_run_must_be_a_version(bootstrap, repository, how, value):
    if how not in ("-v", "--version") and value != value.strip():
        pytest.skip("white space around an option's value is not part of it")
    repo = repository("json")
    bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    args, named = pinned_by(bootstrap, how, value)
    for extra in ([], ["--noup"]):
        status, stdout, stderr = run(bootstrap, *args, *extra, *repo.args, env=repo.env)
        assert (status, stdout.decode(), stderr.decode()) == (
            1, "", f'{named} {VERSION_FORM} "{BAD_PINNED[value]}"\n')
    assert repo.requests() == []
    assert bootstrap.versions_on_disk() == [OLDER]


MIRRORS_FORM = ("repository_mirror_urls must hold URLs separated by white space, each beginning with its scheme "
                "(https://, http:// or file://), not")


# A value that fails its check is echoed as every value is shown: its credentials as ***, its
# control characters escaped, whether it came with -o (with its key or without) or from a file.
@pytest.mark.parametrize("given, says", [
    (["-o", f"repository_mirror_urls=https://u:{SECRET}@m.example not-a-url"],
     f'-o repository_mirror_urls=https://***@m.example not-a-url: {MIRRORS_FORM} "not-a-url"'),
    (["-o", f"https://u:{SECRET}@host"], "-o https://***@host: an option override must have the form key=value"),
    (["-o", f"log_level=https://u:{SECRET}@host/\x1b[2J"],
     '-o log_level=https://***@host/\\x1b[2J: log_level must be DEBUG, INFO, WARNING, ERROR or CRITICAL, '
     'not "https://***@host/\\x1b[2J"'),
    (["-o", f"noup=http://u:{SECRET}@host"],
     '-o noup=http://***@host: noup must be true or false (yes/no, on/off, 1/0), not "http://***@host"'),
    ("log_level = https://u:{secret}@host\n",
     '{file}:2: log_level must be DEBUG, INFO, WARNING, ERROR or CRITICAL, not "https://***@host"'),
], ids=["mirror list with -o", "-o without =", "log level with -o, escaped", "noup with -o", "options file"])
def test_an_echoed_value_never_shows_credentials(bootstrap, given, says):
    args = given
    if isinstance(given, str):
        user_file = bootstrap.home / ".quarzel" / "config"
        user_file.parent.mkdir(parents=True)
        user_file.write_text("[options]\n" + given.format(secret=SECRET))
        args, says = [], says.format(file=user_file)
    status, stdout, stderr = run(bootstrap, "--noup", *args)
    assert (status, stdout.decode(), stderr.decode()) == (1, "", says + "\n")


def test_a_download_directory_with_control_characters_is_shown_escaped(bootstrap):
    hostile = bootstrap.root / "download\x1b]0;PWNED\x07\x1b[2J"
    status, stdout, stderr = run(bootstrap, "--noup", env={"QUARZEL_DOWNLOAD_DIR": str(hostile)})
    shown_dir = str(bootstrap.root) + "/download\\x1b]0;PWNED\\x07\\x1b[2J"
    assert (status, stdout.decode(), stderr.decode()) == (
        1, "", f"Quarzel was not found in {shown_dir}. Use quarzel --upgrade to download latest Quarzel, or use "
               "the quarzel --upgrade -v to download a specific Quarzel version.\n")
    assert_fit_to_show(bootstrap, stdout, stderr)
