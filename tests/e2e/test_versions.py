"""`quarzel --versions` against real local repositories: the three listing forms, failures, TLS with
a test CA, redirects and proxies (tinyproxy with and without authentication, and a recording proxy
for passwords that tinyproxy cannot parse); listings as real servers give them (S3 listings of
many pages, directory pages of other web servers) and names that are no package of this machine."""

import html
import json
import random
import re
import shutil
import subprocess
import urllib.parse
from pathlib import Path

import pytest

import peers
from peers import s3_server, tiny_proxy
from peers.repositories import Repository, missing_peers, unreachable_repository_args
from quarzel_e2e import Installation, make_client_package, not_found_hint, platform_tag, refused_hint

SERIES = "1.2"
VERSIONS = ["1.2.5", "1.2.27", "1.2.9"]
NEWEST_FIRST = "1.2.27\n1.2.9\n1.2.5\n"


def dummy_packages(directory: Path, versions=VERSIONS):
    """Package files for listing only: their content never matters to --versions."""
    directory.mkdir(parents=True, exist_ok=True)
    made = []
    for version in versions:
        package = directory / f"quarzel-{version}-{platform_tag()}.zip"
        package.write_bytes(b"zip")
        Path(f"{package}.signature").write_bytes(b"sig")
        made.append(package)
    return made


@pytest.fixture
def repository(tmp_path):
    started = []

    def make(kind, **kwargs):
        missing = missing_peers(kind)
        if missing:
            pytest.skip(missing)
        repo = Repository(kind, dummy_packages(tmp_path / "packages"), tmp_path / f"repo-{kind}", SERIES,
                          platform_tag(), **kwargs)
        started.append(repo)
        return repo

    yield make
    for repo in started:
        repo.stop()


def versions(bootstrap, *args, env=None):
    return bootstrap.run("--versions", "-o", "log_level=DEBUG", *args, env=env)


def assert_lists_and_installs_the_newest(bootstrap, repo, listed):
    """`--versions` prints `listed`, and a first run installs and runs 1.2.27, the newest."""
    result = versions(bootstrap, *repo.args, env=repo.env)
    assert (result.returncode, result.stdout, result.stderr) == (0, listed, "")
    result = bootstrap.run(*repo.args, env=repo.env)
    assert (result.returncode, result.stdout, result.stderr) == (0, "client 1.2.27 ran\n", "")
    assert bootstrap.versions_on_disk() == ["1.2.27"]


@pytest.mark.parametrize("kind", ["testing", "json", "s3"])
def test_lists_every_form_newest_first(bootstrap, repository, kind):
    repo = repository(kind)
    result = versions(bootstrap, *repo.args, env=repo.env)
    assert (result.returncode, result.stdout, result.stderr) == (0, NEWEST_FIRST, "")
    assert repo.requests() == repo.listing_requests()
    assert bootstrap.versions_on_disk() == []


@pytest.mark.parametrize("kind", ["testing", "json", "s3"])
def test_unreachable_repository_prints_only_the_hint(bootstrap, kind):
    env, args, base = unreachable_repository_args(kind)
    result = versions(bootstrap, *args, env=env)
    assert (result.returncode, result.stdout, result.stderr) == (1, "", refused_hint(base))
    assert "Failed to list the available quarzel files in remote: " in bootstrap.log()


@pytest.mark.parametrize("kind", ["testing", "json", "s3"])
def test_error_pages_print_only_the_hint(bootstrap, repository, kind):
    repo = repository(kind)
    # Another folder (JSON index) or bucket (S3) than the one that holds the packages.
    missing = repo.base_url + ("-missing" if kind == "s3" else "/missing")
    args = [a.replace(repo.base_url, missing) for a in repo.args]
    env = dict(repo.env)
    if kind == "testing":
        # The directory page of an empty folder holds no package names.
        for item in (repo.root / "content").iterdir():
            item.unlink()
    result = versions(bootstrap, *args, env=env)
    # The directory page of an empty folder is a success; the others answer 404.
    search_url = {"testing": None, "json": f"{missing}/{SERIES}/{platform_tag()}/index.json",
                  "s3": f"{missing}?prefix={SERIES}/{platform_tag()}"}[kind]
    hint = not_found_hint(search_url) if search_url else ""
    # An empty listing is an answer (0); an error page is none (1).
    assert (result.returncode, result.stdout, result.stderr) == (0 if kind == "testing" else 1, "", hint)
    log = bootstrap.log()
    # A 404 page is no JSON (a parse failure); an S3 error document is well-formed and merely empty.
    assert (" error The JSON index cannot be parsed" in log) == (kind == "json")
    if kind == "s3":
        assert "<Error>" in log


@pytest.mark.parametrize("prefix", ["# ", "    ; ", "prompt = "])
def test_long_lines_of_the_options_file_never_change_the_repository(bootstrap, repository, prefix):
    """A comment, or a client key's value, 199 bytes long before the text of a setting: a reader with a
    200-byte line buffer would take that text for a line of its own and list another repository."""
    repo = repository("json")
    _, _, elsewhere = unreachable_repository_args("json")
    long_line = prefix + "x" * (199 - len(prefix)) + f"repository_base_url = {elsewhere}"
    user_file = bootstrap.home / ".quarzel" / "config"
    user_file.parent.mkdir(parents=True)
    user_file.write_text(f"[options]\nrepository_base_url = {repo.base_url}\n{long_line}\nnoup = false\n")
    result = versions(bootstrap, env=repo.env)
    assert (result.returncode, result.stdout, result.stderr) == (0, NEWEST_FIRST, "")
    assert repo.requests() == repo.listing_requests()


@pytest.fixture
def tls(tmp_path):
    """A test CA and an HTTPS static server over a JSON-index repository signed by it."""
    ca, cert, key = peers.make_test_ca(tmp_path / "ca")
    content = tmp_path / "tls-content"
    folder = content / SERIES / platform_tag()
    packages = dummy_packages(folder)
    (folder / "index.json").write_text(json.dumps([p.name for p in packages]))
    server = peers.start("static_server", "--directory", content, "--tls-cert", cert, "--tls-key", key,
                         "--request-log", tmp_path / "tls-requests.log")
    yield ca, server, f"https://127.0.0.1:{server.port}"
    server.stop()


@pytest.fixture
def own_installation(tmp_path, key_pair):
    """An installation of its own, so that a cacert.pem in its package root touches no other test."""
    private, public = key_pair
    return Installation(tmp_path / "prefix", private, public)


def test_tls_needs_the_ca_bundle_in_the_package_root(bootstrap, own_installation, tls):
    ca, server, base = tls
    bootstrap.installation = own_installation
    result = versions(bootstrap, "-o", f"repository_base_url={base}")
    assert (result.returncode, result.stdout) == (1, "")
    lines = result.stderr.splitlines()
    assert len(lines) == 2 and lines[1].startswith("Hint: "), result.stderr
    assert f"host 127.0.0.1 port {server.port}" in lines[0]
    assert "cacert.pem" in lines[0] and str(own_installation.share) in lines[0]

    shutil.copy2(ca, own_installation.share / "cacert.pem")
    result = versions(bootstrap, "-o", f"repository_base_url={base}")
    assert (result.returncode, result.stdout, result.stderr) == (0, NEWEST_FIRST, "")


def test_redirects_are_followed_but_never_from_https_to_http(bootstrap, own_installation, tls, repository, tmp_path):
    ca, _, _ = tls
    shutil.copy2(ca, own_installation.share / "cacert.pem")
    bootstrap.installation = own_installation
    plain = repository("json")
    index = f"/{SERIES}/{platform_tag()}/index.json"
    ca_dir = tmp_path / "ca"
    redirecting = peers.start("static_server", "--directory", tmp_path, "--tls-cert", ca_dir / "server.pem",
                              "--tls-key", ca_dir / "server.key", "--redirect", f"/down{index}={plain.base_url}{index}")
    redirect_plain = peers.start("static_server", "--directory", tmp_path,
                                 "--redirect", f"/via{index}={plain.base_url}{index}")
    try:
        result = versions(bootstrap, "-o", f"repository_base_url={redirect_plain.url}/via")
        assert (result.returncode, result.stdout) == (0, NEWEST_FIRST)
        plain.mark()
        down = f"https://127.0.0.1:{redirecting.port}/down"
        result = versions(bootstrap, "-o", f"repository_base_url={down}")
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr == (f"Hint: a redirect to http:// was refused for {down}{index}: only http and "
                                 "https are followed (from https only https): check the repository URL "
                                 "(repository_base_url).\n")
        assert plain.requests() == []
        assert "Failed to list the available quarzel files in remote: " in bootstrap.log()
    finally:
        redirecting.stop()
        redirect_plain.stop()


@pytest.fixture
def proxy_log(tmp_path):
    return tmp_path / "proxy.log"


@pytest.mark.parametrize("with_auth", [False, True])
def test_tinyproxy_carries_the_listing_and_the_password_stays_out_of_the_log(bootstrap, repository, proxy_log,
                                                                             with_auth):
    if not tiny_proxy.available():
        pytest.skip("tinyproxy is not installed (scripts/dependencies)")
    repo = repository("json")
    auth = ["--user", "alice", "--password", "Pr0xyPassw0rd"] if with_auth else []
    with peers.start("tiny_proxy", "--log", proxy_log, *auth) as proxy:
        args = [*repo.args, "--proxy-host", "127.0.0.1", "--proxy-port", str(proxy.port)]
        env = {"QUARZEL_TESTING": ""}
        if with_auth:
            args += ["--proxy-user", "alice"]
            env["QUARZEL_PROXY_PWD"] = "Pr0xyPassw0rd"
        result = versions(bootstrap, *args, env=env)
        assert (result.returncode, result.stdout) == (0, NEWEST_FIRST)
        assert f"GET {repo.base_url}/{SERIES}/{platform_tag()}/index.json" in proxy_log.read_text()
        assert "Pr0xyPassw0rd" not in bootstrap.log()
        if with_auth:
            # The proxy turns away a wrong password: nothing is listed.
            env["QUARZEL_PROXY_PWD"] = "wrong"
            result = versions(bootstrap, *args, env=env)
            assert (result.returncode, result.stdout) == (1, "")


@pytest.mark.parametrize("password", ["p@ss:w%rd", "%41%3A@@", "pässwörd:"])
def test_any_password_reaches_the_proxy_byte_for_byte(bootstrap, repository, tmp_path, password):
    repo = repository("json")
    record = tmp_path / "record.jsonl"
    credentials = tmp_path / "credentials"
    credentials.write_text(f"u@ser:{password}")
    with peers.start("recording_proxy", "--record", record, "--credentials-file", credentials) as proxy:
        result = versions(bootstrap, *repo.args, "--proxy-host", "127.0.0.1", "--proxy-port", str(proxy.port),
                          "--proxy-user", "u@ser", env={"QUARZEL_TESTING": "", "QUARZEL_PROXY_PWD": password})
    assert (result.returncode, result.stdout) == (0, NEWEST_FIRST)
    entries = [json.loads(line) for line in record.read_text().splitlines()]
    # The listing, then the release manifest: each carries the credentials.
    asked = [repo.server.url + line[len("GET "):] for line in repo.listing_requests()]
    assert [(e["target"], e["credentials"]) for e in entries] == [(url, f"u@ser:{password}") for url in asked]
    assert password not in bootstrap.log()


def test_https_goes_through_the_proxy_as_a_tunnel(bootstrap, own_installation, tls, tmp_path):
    ca, server, base = tls
    shutil.copy2(ca, own_installation.share / "cacert.pem")
    bootstrap.installation = own_installation
    record = tmp_path / "record.jsonl"
    with peers.start("recording_proxy", "--record", record) as proxy:
        result = versions(bootstrap, "-o", f"repository_base_url={base}", "--proxy-host", "127.0.0.1",
                          "--proxy-port", str(proxy.port))
    assert (result.returncode, result.stdout) == (0, NEWEST_FIRST)
    entries = [json.loads(line) for line in record.read_text().splitlines()]
    # One tunnel for the listing, one for the release manifest asked after it.
    assert [(e["method"], e["target"]) for e in entries] == [("CONNECT", f"127.0.0.1:{server.port}")] * 2


def test_s3_listing_takes_zip_keys_of_this_series_and_platform_only(bootstrap, tmp_path):
    if not s3_server.available():
        pytest.skip("s3rver is not installed (run scripts/test-peers)")
    content = tmp_path / "bucket"
    folder = content / SERIES / platform_tag()
    dummy_packages(folder)
    (folder / "README.txt").write_text("unrelated")
    dummy_packages(content / "1.3" / platform_tag(), ["1.3.0"])
    dummy_packages(content / SERIES / "other_platform", ["1.2.99"])
    # Keys that the listing's prefix takes in although they are no package of this machine.
    for name in odd_names():
        (folder / name).write_bytes(b"zip")
    dummy_packages(content / SERIES / f"{platform_tag()}_v2", ["2.0.1"])
    with peers.start("s3_server", "--bucket", "b", "--upload", content) as s3:
        result = versions(bootstrap, "-o", f"repository_base_url={s3.url}/b", "-o", f"s3_endpoint_url={s3.url}",
                          env={"QUARZEL_TESTING": ""})
    assert (result.returncode, result.stdout, result.stderr) == (0, NEWEST_FIRST, "")


def other_tags():
    """Platform tags of another machine: one of this tag's length, one a character shorter (whose
    names a cut by position would still read a version from)."""
    length = len(platform_tag())
    return ("darwin_" + "arm64" + "4" * length)[:length], ("windows_x86" + "4" * length)[:length - 1]


def odd_names():
    """Names that look like packages of a version newer than any listed, but are none of this
    machine's: another platform's, another suffix, another prefix."""
    same_length, shorter = other_tags()
    return [f"quarzel-2.0.1-{same_length}.zip", f"quarzel-2.0.10-{shorter}.zip",
            f"quarzel-2.0.1-{platform_tag()}.tar", f"xxxxxxx-2.0.1-{platform_tag()}.zip"]


@pytest.fixture(scope="module")
def signed(installation, tmp_path_factory):
    """A signed package of the fake client, 1.2.27."""
    return make_client_package(installation, "1.2.27", tmp_path_factory.mktemp("signed"))


@pytest.mark.parametrize("kind", ["testing", "json", "s3"])
def test_names_of_other_platforms_and_forms_are_no_versions(bootstrap, tmp_path, signed, kind):
    missing = missing_peers(kind)
    if missing:
        pytest.skip(missing)
    odd = tmp_path / "odd"
    odd.mkdir()
    files = []
    for name in odd_names():
        files.append(odd / name)
        files[-1].write_bytes(b"zip")
        (odd / f"{name}.signature").write_bytes(b"sig")
    repo = Repository(kind, [*dummy_packages(tmp_path / "older", ["1.2.5"]), signed, *files], tmp_path / "repo",
                      SERIES, platform_tag())
    try:
        assert_lists_and_installs_the_newest(bootstrap, repo, "1.2.27\n1.2.5\n")
    finally:
        repo.stop()


def large_index_versions():
    """Versions whose components pass 2^15, 2^16, 2^31, 2^32 and 2^52 and go far beyond, of
    several lengths, some alike by value, in a fixed random order."""
    edges = [0, 7, 32767, 32768, 65536, 2**31, 2**32 - 1, 2**32, 2**52, 2**64, 10**30]
    versions = [f"1.2.{n}" for n in range(3000)]
    versions += [f"1.2.{edge + step}" for edge in edges for step in range(3)]
    versions += [f"1.2.{2**32 + n}.{2**31 - n}" for n in range(200)]
    versions += ["1.2", "1.2.0", "1.2.00", "1.2.032768", "1.2.32768.0", "2", "0.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9.9"]
    random.Random(28).shuffle(versions)
    return versions


def newest_first(versions):
    """By value, component by component, a version with more components newer; alike ones as listed."""
    return sorted(versions, key=lambda version: tuple(int(n) for n in version.split(".")), reverse=True)


RECEIVE = re.compile(r"^\d+ +recvfrom\(\d+, .*, (\d+), \d+, NULL, NULL\) = (\d+)$")


@pytest.mark.skipif(shutil.which("strace") is None, reason="strace is not installed (scripts/dependencies)")
def test_a_large_index_arrives_in_large_receives_and_lists_newest_first(bootstrap, repository, tmp_path):
    repo = repository("json")
    versions = large_index_versions()
    index = repo.root / "content" / SERIES / platform_tag() / "index.json"
    index.write_text(json.dumps([f"quarzel-{version}-{platform_tag()}.zip" for version in versions]))
    trace = tmp_path / "trace"
    command = ["strace", "-f", "-qq", "-s", "0", "-o", str(trace), "-e", "trace=recvfrom", str(bootstrap.exe),
               "--versions", *repo.args]
    # LeakSanitizer cannot work under a tracer; the run is about its receives, not leaks.
    result = subprocess.run(command, env={**bootstrap.env, **repo.env, "ASAN_OPTIONS": "detect_leaks=0"},
                            capture_output=True, text=True, timeout=120, stdin=subprocess.DEVNULL)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "".join(f"{version}\n" for version in newest_first(versions))
    # Asked of the system in large pieces, a listing of some 150 KiB takes a few receives, not one
    # per 4 KiB.
    receives = [tuple(map(int, match.groups())) for match in map(RECEIVE.match, trace.read_text().splitlines())
                if match]
    assert receives, trace.read_text()
    assert max(asked for asked, _ in receives) >= 64 * 1024, receives


PAGED_VERSIONS = [f"1.2.{n}" for n in range(1, 601)]


def test_s3_listing_follows_every_page(bootstrap, tmp_path, installation):
    """1,200 keys: the service answers 1,000 at a time and says that more follow."""
    missing = missing_peers("s3")
    if missing:
        pytest.skip(missing)
    newest = PAGED_VERSIONS[-1]
    packages = [*dummy_packages(tmp_path / "packages", PAGED_VERSIONS[:-1]),
                make_client_package(installation, newest, tmp_path / "signed")]
    repo = Repository("s3", packages, tmp_path / "repo", SERIES, platform_tag())
    try:
        result = versions(bootstrap, *repo.args, env=repo.env)
        assert (result.returncode, result.stderr) == (0, "")
        assert result.stdout == "".join(f"{v}\n" for v in reversed(PAGED_VERSIONS))
        first, *more, manifest = repo.requests()
        assert first == repo.listing_request()
        assert [r.partition("&marker=")[0] for r in more] == [first]
        assert manifest == repo.manifest_request()
        repo.mark()
        result = bootstrap.run(*repo.args, env=repo.env)
        assert (result.returncode, result.stdout, result.stderr) == (0, f"client {newest} ran\n", "")
        assert bootstrap.versions_on_disk() == [newest]
    finally:
        repo.stop()


def s3_page(keys, more, next_marker=None):
    contents = "".join(f"<Contents><Key>{k}</Key><Size>3</Size></Contents>" for k in keys)
    marker = f"<NextMarker>{next_marker}</NextMarker>" if next_marker else ""
    return ('<?xml version="1.0" encoding="UTF-8"?>'
            '<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>b</Name>'
            f"<IsTruncated>{'true' if more else 'false'}</IsTruncated>{marker}{contents}</ListBucketResult>")


@pytest.mark.parametrize("next_marker", [None, "1.2/x"])
def test_an_s3_listing_that_never_ends_lists_nothing(bootstrap, tmp_path, next_marker):
    """A server that answers the same page, more to follow, to every request: the listing is not
    complete, so it offers no version (its first page could lack the newest), and the run asks no
    page twice."""
    content = tmp_path / "content"
    content.mkdir()
    key = f"{SERIES}/{platform_tag()}/quarzel-1.2.5-{platform_tag()}.zip"
    (content / "b").write_text(s3_page([key], True, next_marker))
    log = tmp_path / "requests.log"
    with peers.start("static_server", "--directory", content, "--request-log", log) as server:
        result = versions(bootstrap, "-o", f"repository_base_url={server.url}/b", "-o",
                          f"s3_endpoint_url={server.url}", env={"QUARZEL_TESTING": ""})
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "")
    marker = urllib.parse.quote(next_marker or key, safe="")
    listing = f"GET /b?prefix={SERIES}/{platform_tag()}"
    assert log.read_text().splitlines() == [listing, f"{listing}&marker={marker}"]
    assert (f" error The S3 listing of {server.url}/b?prefix={SERIES}/{platform_tag()} cannot be completed"
            in bootstrap.log())


def pre_rows(names, width):
    """Preformatted rows, each name cut to `width` characters as the page shows it."""
    rows = []
    for name in names:
        shown = html.escape(name if len(name) <= width else name[:width - 3] + "..>")
        rows.append(f'<a href="{urllib.parse.quote(name)}">{shown}</a>{" " * (width + 1 - len(name))}'
                    "01-Jan-2024 10:00    3\n")
    return "".join(rows)


# Directory pages in the shapes that other web servers write, made from the folder's file names.
DIRECTORY_PAGES = {
    "preformatted, names cut at 50": lambda names: (
        "<html><head><title>Index of /</title></head><body><h1>Index of /</h1><hr><pre>"
        f'<a href="../">../</a>\n{pre_rows(names, 50)}</pre><hr></body></html>'),
    "preformatted with icons, names cut at 23": lambda names: (
        '<html><body><h1>Index of /</h1><pre><img src="/icons/blank.gif" alt="Icon "> '
        '<a href="?C=N;O=D">Name</a>   <a href="?C=M;O=A">Last modified</a><hr>'
        '<img src="/icons/back.gif" alt="[PARENTDIR]"> <a href="/">Parent Directory</a>   -\n'
        + "".join(f'<img src="/icons/compressed.gif" alt="[   ]"> {row}'
                  for row in pre_rows(names, 23).splitlines(keepends=True))
        + "<hr></pre></body></html>"),
    "table with sort links": lambda names: (
        '<html><body><h1>Index of /</h1><table><tr><th valign="top"><img src="/icons/blank.gif" alt="[ICO]">'
        '</th><th><a href="?C=N;O=D">Name</a></th><th><a href="?C=S;O=A">Size</a></th></tr>'
        '<tr><td valign="top"><img src="/icons/back.gif" alt="[PARENTDIR]"></td><td><a href="/">Parent '
        'Directory</a></td><td>-</td></tr>'
        + "".join(f'<tr><td valign="top"><img src="/icons/compressed.gif" alt="[   ]"></td><td><a href="'
                  f'{urllib.parse.quote(n)}">{html.escape(n)}</a></td><td align="right">3</td></tr>\n'
                  for n in names)
        + "</table></body></html>"),
    "list whose link text starts with a blank": lambda names: (
        '<html><body><h1>Index of /</h1><ul><li><a href="/"> Parent Directory</a></li>\n'
        + "".join(f'<li><a href="{urllib.parse.quote(n)}"> {html.escape(n)}</a></li>\n' for n in names)
        + "</ul></body></html>"),
    "table with classes": lambda names: (
        '<html><body><h2>Index of /</h2><div class="list"><table summary="Directory Listing" cellpadding="0" '
        'cellspacing="0"><thead><tr><th class="n">Name</th><th class="s">Size</th></tr></thead><tbody>'
        '<tr class="d"><td class="n"><a href="../">..</a>/</td><td class="s">- &nbsp;</td></tr>'
        + "".join(f'<tr><td class="n"><a href="{urllib.parse.quote(n)}">{html.escape(n)}</a></td>'
                  '<td class="s">0.1K</td></tr>\n' for n in names)
        + "</tbody></table></div></body></html>"),
}


@pytest.mark.parametrize("shape", list(DIRECTORY_PAGES))
def test_directory_pages_of_other_servers_list_their_packages(bootstrap, tmp_path, signed, shape):
    repo = Repository("testing", [*dummy_packages(tmp_path / "older", ["1.2.5", "1.2.10"]), signed],
                      tmp_path / "repo", SERIES, platform_tag())
    try:
        content = repo.root / "content"
        names = sorted(p.name for p in content.iterdir())
        (content / "index.html").write_text(DIRECTORY_PAGES[shape](names))
        assert_lists_and_installs_the_newest(bootstrap, repo, "1.2.27\n1.2.10\n1.2.5\n")
    finally:
        repo.stop()
