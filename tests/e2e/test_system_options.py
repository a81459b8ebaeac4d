"""The administrator's options file, /etc/quarzel/quarzel.cnf: read after the package root's
quarzel.cnf (which an upgrade or reinstall of the package replaces) and before the user's, by a run
and by the status alike. Each test sees its own /etc/quarzel in a mount namespace of its own."""

import json

from quarzel_e2e import Bootstrap, Installation, SystemDirectories

SYSTEM_FILE = "/etc/quarzel/quarzel.cnf"


def own_installation(bootstrap, tmp_path):
    """A bootstrap whose package root is its own: the other tests share theirs."""
    installation = Installation(tmp_path / "prefix", bootstrap.installation.private_key,
                                bootstrap.installation.share / "quarzel.pubkey")
    return Bootstrap(installation, bootstrap.root)


def with_system_file(tmp_path, text):
    directories = SystemDirectories(tmp_path / "system")
    etc = directories.folder("/etc")
    (etc / "quarzel").mkdir()
    (etc / "quarzel" / "quarzel.cnf").write_text(text)
    return directories.command()


def test_the_system_file_overrides_the_package_root_and_yields_to_the_user(bootstrap, tmp_path):
    runner = own_installation(bootstrap, tmp_path)
    package_file = runner.installation.share / "quarzel.cnf"
    package_file.write_text("[options]\nnoup = true\nlog_level = ERROR\nversion = 1.2.1\n")
    within = with_system_file(tmp_path, "[options]\n# kept across upgrades\nlog_level = WARNING\n"
                                        "version = 1.2.3\nrepository_base_url = http://127.0.0.1:9/admin\n")
    user_file = runner.home / ".quarzel" / "config"
    user_file.parent.mkdir(parents=True)
    user_file.write_text("[options]\nrepository_base_url = http://127.0.0.1:9/user\n")

    result = runner.run("--bootstrap-status", "--json", within=within)
    assert result.returncode == 0, result.stderr
    facts = json.loads(result.stdout)
    assert facts["options_files"] == [str(package_file), SYSTEM_FILE, str(user_file)]
    assert facts["options"]["noup"]["source"] == f"{package_file}:2"
    assert facts["options"]["log_level"] == {"value": "WARNING", "source": f"{SYSTEM_FILE}:3"}
    assert facts["options"]["version"] == {"value": "1.2.3", "source": f"{SYSTEM_FILE}:4"}
    assert facts["options"]["repository_base_url"]["source"] == f"{user_file}:2"

    text = runner.run("--bootstrap-status", within=within)
    assert SYSTEM_FILE in text.stdout


def test_a_run_takes_its_options_from_the_system_file(bootstrap, tmp_path):
    log_file = tmp_path / "admin.log"
    within = with_system_file(tmp_path, f"[options]\nlog_bootstrap_file = {log_file}\nlog_level = DEBUG\n")

    bootstrap.run("--noup", within=within)
    assert "No locally stored quarzel exists." in log_file.read_text()
    assert not bootstrap.log_file.exists()


def test_a_bad_system_file_stops_the_run_naming_it(bootstrap, tmp_path):
    within = with_system_file(tmp_path, "[options]\nnoup = perhaps\n")

    result = bootstrap.run("--noup", within=within)
    assert result.returncode == 1
    assert f"{SYSTEM_FILE}:2" in result.stderr
