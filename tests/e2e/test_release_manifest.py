"""The signed release manifest, as a bootstrap meets it: repositories made with quarzel-publish,
served on loopback by static HTTP servers and as file:// folders; mirrors that swap packages,
replay an old state, strip the manifest or serve an expired one; and the option release_manifest."""

import json
import re
import shutil

import pytest

import peers
from quarzel_e2e import name_of, Bootstrap, Installation, fake_client_script, make_client_package, make_key_pair, \
    make_unsigned_client_packages, platform_tag, publish, sign_file, version_dir_states

SERIES = "1.2"
OLDER, NEWEST, LATER = "1.2.5", "1.2.27", "1.2.30"


@pytest.fixture(scope="module")
def unsigned(installation, tmp_path_factory):
    return make_unsigned_client_packages(installation, (OLDER, NEWEST, LATER), tmp_path_factory.mktemp("unsigned"))


@pytest.fixture
def published(unsigned, key_pair, tmp_path):
    """published(name, *versions, key=...): a folder <name>/<series>/<platform>/ of those packages
    run through quarzel-publish; returns (root, platform folder)."""
    def make(name, *versions, key=None):
        root = tmp_path / name
        folder = root / SERIES / platform_tag()
        folder.mkdir(parents=True, exist_ok=True)
        for version in versions:
            shutil.copy2(unsigned[version], folder / name_of(version))
        result = publish(root, "--key", key or key_pair[0])
        assert result.returncode == 0, result.stderr
        return root, folder
    return make


@pytest.fixture
def served(tmp_path):
    started = []

    def serve(folder):
        peer = peers.start("static_server", "--directory", folder)
        started.append(peer)
        return peer.url
    yield serve
    for peer in started:
        peer.stop()


def run(bootstrap, base, *args, mirrors=()):
    options = ["-o", f"repository_base_url={base}"]
    if mirrors:
        options += ["-o", "repository_mirror_urls=" + " ".join(mirrors)]
    return bootstrap.run(*options, *args, env={"QUARZEL_TESTING": ""})


def serials(bootstrap):
    return json.loads((bootstrap.download_dir / "release-serials.json").read_text())


def resign_manifest(folder, key, change):
    manifest = json.loads((folder / "release.json").read_text())
    change(manifest)
    (folder / "release.json").write_text(json.dumps(manifest))
    sign_file(folder / "release.json", key, folder / "release.json.signature")


def test_release_manifest_takes_if_offered_or_required(bootstrap):
    status = bootstrap.run("--bootstrap-status", "--json")
    assert status.returncode == 0, status.stderr
    assert json.loads(status.stdout)["options"]["release_manifest"] == {"value": "if-offered", "source": "default"}

    wrong = bootstrap.run("--versions", "-o", "release_manifest=sometimes")
    assert wrong.returncode == 1
    assert "release_manifest must be if-offered or required, not \"sometimes\"" in wrong.stderr


def test_an_accepted_manifest_is_recorded_and_only_what_it_names_is_listed(bootstrap, published, served, key_pair):
    root, folder = published("repository", OLDER, NEWEST)
    # A signed package the manifest does not name (put there after the publication) is no release.
    shutil.copy2(make_client_package(bootstrap.installation, LATER, root / "extra"), folder / name_of(LATER))
    shutil.copy2(root / "extra" / f"{name_of(LATER)}.signature", folder / f"{name_of(LATER)}.signature")
    (folder / "index.json").write_text(json.dumps([name_of(v) for v in (LATER, NEWEST, OLDER)]))
    base = served(root)

    ran = run(bootstrap, base)
    versions = run(bootstrap, base, "--versions")

    assert (ran.returncode, ran.stdout, ran.stderr) == (0, f"client {NEWEST} ran\n", "")
    assert versions.stdout == f"{NEWEST}\n{OLDER}\n"
    assert serials(bootstrap)[f"{SERIES}/{platform_tag()}"]["serial"] == 1


@pytest.mark.parametrize("swap", ["an older signed package", "the same size, one byte changed", "a larger one"])
@pytest.mark.parametrize("next_base", [True, False])
def test_a_package_the_manifest_does_not_name_is_refused(bootstrap, published, served, swap, next_base):
    main_root, main_folder = published("main", OLDER, NEWEST)
    mirror_root = bootstrap.root / "mirror"
    shutil.copytree(main_root, mirror_root)
    mirror_folder = mirror_root / SERIES / platform_tag()
    swapped = mirror_folder / name_of(NEWEST)
    if swap == "an older signed package":
        shutil.copy2(main_folder / name_of(OLDER), swapped)
        shutil.copy2(main_folder / f"{name_of(OLDER)}.signature", f"{swapped}.signature")
        check = "its size"
    elif swap == "a larger one":
        # Past the manifest's size the transfer ends: a server cannot make it take more.
        swapped.write_bytes(swapped.read_bytes() + b"\0" * 1_000_000)
        check = "its size exceeds the"
    else:
        data = bytearray(swapped.read_bytes())
        data[-30] ^= 1
        swapped.write_bytes(bytes(data))
        check = "its SHA-256 is not the one it names"

    result = run(bootstrap, served(mirror_root), mirrors=[served(main_root)] if next_base else [])

    leftovers = sorted(p.name for p in bootstrap.download_dir.iterdir() if ".downloading" in p.name)
    assert leftovers == []
    if next_base:
        assert (result.returncode, result.stdout, result.stderr) == (0, f"client {NEWEST} ran\n", "")
        assert check in bootstrap.log()
        assert version_dir_states(bootstrap.download_dir) == {NEWEST: "valid"}
    else:
        assert result.returncode == 1
        lines = result.stderr.splitlines()
        assert "is not the one the release manifest names" in lines[-3] and check in lines[-3]
        assert lines[-2].startswith("quarzel bootstrap could not verify the signature for the downloaded file.")
        assert lines[-1] == f"Failed to download quarzel. Check network connectivity: {NEWEST}"
        assert version_dir_states(bootstrap.download_dir) == {}


def test_a_base_behind_the_serial_accepted_is_passed_over(bootstrap, published, served, key_pair, unsigned):
    root, folder = published("main", OLDER, NEWEST)
    behind = bootstrap.root / "behind"
    shutil.copytree(root, behind)
    shutil.copy2(unsigned[LATER], folder / name_of(LATER))
    assert publish(root, "--key", key_pair[0]).returncode == 0
    main = served(root)
    assert run(bootstrap, main).stdout == f"client {LATER} ran\n"

    listed = run(bootstrap, served(behind), "--versions", mirrors=[main])

    assert listed.stdout == f"{LATER}\n{NEWEST}\n{OLDER}\n"
    assert "has the serial 1, below the serial 2 accepted before" in listed.stderr
    assert "a mirror that is behind, or someone replaying an old state" in listed.stderr
    assert serials(bootstrap)[f"{SERIES}/{platform_tag()}"]["serial"] == 2


@pytest.mark.parametrize("stripped", ["no manifest", "a manifest signed with another key"])
def test_once_a_manifest_was_accepted_a_base_without_a_usable_one_is_not_used(bootstrap, published, served,
                                                                             tmp_path, stripped):
    root, _ = published("main", OLDER)
    main = served(root)
    assert run(bootstrap, main).stdout == f"client {OLDER} ran\n"
    strip_root, strip_folder = published("stripped", OLDER, NEWEST)
    if stripped == "no manifest":
        (strip_folder / "release.json").unlink()
        (strip_folder / "release.json.signature").unlink()
        why = "offers no release manifest"
    else:
        other, _ = make_key_pair(tmp_path / "other")
        sign_file(strip_folder / "release.json", other, strip_folder / "release.json.signature")
        why = "its signature does not verify with a bundled key"

    result = run(bootstrap, served(strip_root), "--upgrade", mirrors=[main])

    assert (result.returncode, result.stdout) == (0, f"client {OLDER} ran\n")
    assert f"Hint: " in result.stderr and why in result.stderr
    assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid"}


@pytest.mark.parametrize("over", ["http", "file"])
def test_release_manifest_required_installs_nothing_from_a_repository_without_one(bootstrap, published, served,
                                                                                 over):
    root, folder = published("main", OLDER, NEWEST)
    (folder / "release.json").unlink()
    (folder / "release.json.signature").unlink()
    base = served(root) if over == "http" else root.as_uri()

    result = run(bootstrap, base, "-o", "release_manifest=required")

    assert result.returncode == 1
    assert "offers no release manifest" in result.stderr and "release_manifest = required" in result.stderr
    assert version_dir_states(bootstrap.download_dir) == {}


@pytest.mark.parametrize("installed, over, outcome", [
    (False, "http", "fails"),
    (True, "http", "runs the installed"),
    (False, "file", "installs"),
])
def test_an_expired_manifest_chooses_nothing_over_http(bootstrap, published, served, key_pair, installed, over,
                                                       outcome):
    root, folder = published("main", OLDER, NEWEST)
    resign_manifest(folder, key_pair[0], lambda m: m.update(expires="2020-01-02T03:04:05Z"))
    if installed:
        bootstrap.install_by_hand(OLDER, fake_client_script(OLDER))
    base = served(root) if over == "http" else root.as_uri()

    result = run(bootstrap, base)

    assert "expired at 2020-01-02T03:04:05Z" in result.stderr
    if outcome == "fails":
        assert (result.returncode, result.stdout) == (1, "")
        assert version_dir_states(bootstrap.download_dir) == {}
    elif outcome == "runs the installed":
        assert (result.returncode, result.stdout) == (0, f"client {OLDER} ran\n")
        assert result.stderr.count("\n") == 1
        assert version_dir_states(bootstrap.download_dir) == {OLDER: "valid"}
        upgrade = run(bootstrap, base, "--upgrade")
        assert upgrade.returncode == 1 and "expired at 2020-01-02T03:04:05Z" in upgrade.stderr
    else:
        assert (result.returncode, result.stdout) == (0, f"client {NEWEST} ran\n")


@pytest.fixture(scope="module")
def with_next_key(key_pair, tmp_path_factory):
    """An installation carrying the current and the next key; the next key's private half."""
    next_private, next_public = make_key_pair(tmp_path_factory.mktemp("next-key"))
    made = Installation(tmp_path_factory.mktemp("prefix-next"), *key_pair)
    shutil.copy2(next_public, made.share / "quarzel.next.pubkey")
    return made, next_private


@pytest.mark.parametrize("signer", ["next", "third"])
def test_a_manifest_signed_with_the_next_key_is_accepted_and_a_third_key_refused(with_next_key, published, served,
                                                                               tmp_path, signer):
    installation, next_private = with_next_key
    key = next_private if signer == "next" else make_key_pair(tmp_path / "third")[0]
    root, _ = published("main", OLDER, NEWEST, key=key)
    bootstrap = Bootstrap(installation, tmp_path / "user")

    result = run(bootstrap, served(root), "-o", "release_manifest=required")

    if signer == "next":
        assert (result.returncode, result.stdout, result.stderr) == (0, f"client {NEWEST} ran\n", "")
    else:
        assert result.returncode == 1
        assert "its signature does not verify with a bundled key" in result.stderr
        assert version_dir_states(bootstrap.download_dir) == {}


def test_a_bundle_of_a_signed_repository_is_signed_and_works_offline_when_required(bootstrap, published, served,
                                                                                  installation, tmp_path):
    root, folder = published("main", OLDER, NEWEST)
    share = tmp_path / "share"
    bundled = share / SERIES / platform_tag()

    result = run(bootstrap, served(root), "--bootstrap-bundle", str(share))

    assert (result.returncode, result.stderr) == (0, "")
    assert f"Wrote {bundled / 'release.json'}, the publisher's release manifest, and its signature" in result.stdout
    for name in ("release.json", "release.json.signature"):
        assert (bundled / name).read_bytes() == (folder / name).read_bytes()
    # Making the bundle kept no serial: the download directory is not the bundle's.
    assert not (bootstrap.download_dir / "release-serials.json").exists()

    # Another machine, with no network, and a manifest required from its first run.
    offline = Bootstrap(installation, tmp_path / "offline")
    ran = offline.run("-o", f"repository_base_url={share.as_uri()}", "-o", "release_manifest=required",
                      env={"QUARZEL_TESTING": ""})
    assert (ran.returncode, ran.stdout, ran.stderr) == (0, f"client {NEWEST} ran\n", "")
    assert serials(offline)[f"{SERIES}/{platform_tag()}"]["serial"] == 1


@pytest.mark.parametrize("fault", ["signed with a third key", "changed after signing"])
def test_a_bundle_of_a_repository_whose_manifest_does_not_verify_writes_nothing(bootstrap, published, served,
                                                                                tmp_path, fault):
    root, folder = published("main", OLDER, NEWEST)
    if fault == "signed with a third key":
        resign_manifest(folder, make_key_pair(tmp_path / "third")[0], lambda manifest: None)
    else:
        manifest = json.loads((folder / "release.json").read_text())
        manifest["serial"] += 1
        (folder / "release.json").write_text(json.dumps(manifest))
    share = tmp_path / "share"

    result = run(bootstrap, served(root), "--bootstrap-bundle", str(share))

    assert (result.returncode, result.stdout) == (1, "")
    assert "its signature does not verify with a bundled key" in result.stderr
    assert "Nothing was bundled." in result.stderr
    assert not share.exists()


def test_a_bundle_of_a_repository_without_a_manifest_removes_one_an_earlier_bundle_left(bootstrap, published,
                                                                                      served, tmp_path):
    signed_root, _ = published("signed", OLDER)
    unsigned_root, unsigned_folder = published("unsigned", OLDER, NEWEST)
    for name in ("release.json", "release.json.signature"):
        (unsigned_folder / name).unlink()
    share = tmp_path / "share"
    bundled = share / SERIES / platform_tag()
    assert run(bootstrap, served(signed_root), "--bootstrap-bundle", str(share)).returncode == 0
    assert (bundled / "release.json").exists()

    result = run(bootstrap, served(unsigned_root), "--bootstrap-bundle", str(share))

    # The earlier manifest does not name the newest package: left there, it would hide it.
    assert (result.returncode, result.stderr) == (0, "")
    assert not (bundled / "release.json").exists() and not (bundled / "release.json.signature").exists()
    assert json.loads((bundled / "index.json").read_text()) == [name_of(NEWEST), name_of(OLDER)]


def test_the_status_tells_per_base_what_manifest_it_needs_and_asks_nothing(bootstrap, published, tmp_path):
    root, _ = published("main", OLDER, NEWEST)
    log = tmp_path / "requests.log"
    with peers.start("static_server", "--directory", root, "--request-log", log) as server:
        mirror = "http://127.0.0.1:1/mirror"
        bases = ["-o", f"repository_base_url={server.url}", "-o", f"repository_mirror_urls={mirror}"]

        def status(*args):
            result = bootstrap.run("--bootstrap-status", "--json", *bases, *args, env={"QUARZEL_TESTING": ""})
            assert result.returncode == 0, result.stderr
            parsed = json.loads(result.stdout)
            return parsed["repository"]["release_manifests"], parsed["keys"][0]["fingerprint"]

        def asked():
            return log.read_text().splitlines() if log.exists() else []

        fresh, _ = status()
        required, _ = status("-o", "release_manifest=required")
        assert asked() == []
        assert run(bootstrap, server.url).returncode == 0
        after_the_run = asked()
        accepted, fingerprint = status()
        text = bootstrap.run("--bootstrap-status", *bases, env={"QUARZEL_TESTING": ""})
        assert asked() == after_the_run

    series = f"{SERIES}/{platform_tag()}"
    assert fresh == [{"base": base, "required": False, "because": f"if offered: none accepted yet for {series}",
                      "code": "if_offered", "serial": None, "key": None} for base in (server.url, mirror)]
    assert [(r["required"], r["because"], r["code"]) for r in required] == [
        (True, "release_manifest = required", "required_by_option")] * 2
    assert accepted == [{"base": base, "required": True, "because": f"one was accepted before for {series}",
                         "code": "accepted_before", "serial": 1, "key": fingerprint} for base in (server.url, mirror)]
    assert re.search(rf"^  release manifest +{re.escape(mirror)}: required \(one was accepted before for "
                     rf"{re.escape(series)}\), serial 1 accepted, verified by the key {fingerprint}$",
                     text.stdout, re.MULTILINE), text.stdout


def test_the_status_escapes_what_the_serials_file_holds(bootstrap):
    bootstrap.download_dir.mkdir(parents=True, exist_ok=True)
    series = f"{SERIES}/{platform_tag()}"
    (bootstrap.download_dir / "release-serials.json").write_text(
        json.dumps({series: {"serial": 7, "key": "\x1b[31mred\x07"}}))

    result = bootstrap.run("--bootstrap-status", "-o", "repository_base_url=http://127.0.0.1:1")

    assert result.returncode == 0, result.stderr
    assert "\x1b" not in result.stdout and "\x07" not in result.stdout
    assert r"serial 7 accepted, verified by the key \x1b[31mred\x07" in result.stdout
