"""The options files: what may stand at their paths, and how their lines are read.

Each of the three files (the package root's quarzel.cnf, the user's ~/.quarzel/config and the one
named by --config) is read only when it is a regular file of at most 1 MiB; anything else ends the
run at once with one line naming it, never a run that waits on a FIFO or reads a device without end.
"""

import os

import pytest

from quarzel_e2e import Bootstrap, Installation, fake_client_script

MIB = 1024 * 1024
# Seconds within which a refused file ends the run: one that is read blocks or runs far longer.
QUICKLY = 20

KINDS = {
    "FIFO": "is not a regular file",
    "link to /dev/zero": "is not a regular file",
    "file over 1 MiB": "is larger than 1 MiB",
    "directory": "is a directory",
}


def place(kind, path):
    path.parent.mkdir(parents=True, exist_ok=True)
    if kind == "FIFO":
        os.mkfifo(path)
    elif kind == "link to /dev/zero":
        path.symlink_to("/dev/zero")
    elif kind == "file over 1 MiB":
        # Well-formed text that sets a key: only its size is wrong.
        path.write_text("[options]\nlog_level = DEBUG\n#" + "x" * MIB + "\n")
    else:
        path.mkdir()


def bootstrap_with_options_file(bootstrap, tmp_path, source):
    """(the bootstrap to run, the path of the options file of `source`, the arguments that name it).
    The package root's file gets an installation of its own: the other tests share theirs."""
    if source == "package root":
        installation = Installation(tmp_path / "prefix", bootstrap.installation.private_key,
                                    bootstrap.installation.share / "quarzel.pubkey")
        return Bootstrap(installation, bootstrap.root), installation.share / "quarzel.cnf", []
    if source == "user file":
        return bootstrap, bootstrap.home / ".quarzel" / "config", []
    path = tmp_path / "extra.cnf"
    return bootstrap, path, ["--config", str(path)]


@pytest.mark.parametrize("source", ["package root", "user file", "--config"])
@pytest.mark.parametrize("kind", KINDS)
def test_an_options_file_that_is_no_regular_file_of_at_most_1_mib_is_refused_by_name(bootstrap, tmp_path,
                                                                                      source, kind):
    runner, path, args = bootstrap_with_options_file(bootstrap, tmp_path, source)
    place(kind, path)
    result = runner.run("--noup", *args, timeout=QUICKLY)

    assert (result.returncode, result.stdout) == (1, "")
    if kind == "directory" and source == "--config":
        # A --config that names a directory counts as not given: the run goes on without it.
        assert str(path) not in result.stderr
        assert "no auto upgrade without version" in runner.log()
        return
    assert result.stderr.startswith(f"{path}: {KINDS[kind]}"), result.stderr
    assert len(result.stderr.splitlines()) == 1, result.stderr
    assert not runner.log_file.exists()  # ended before logging was set up


def test_an_options_file_of_exactly_1_mib_is_read(bootstrap):
    user_file = bootstrap.home / ".quarzel" / "config"
    user_file.parent.mkdir(parents=True)
    head = "[options]\nlog_level = DEBUG\n#"
    user_file.write_text(head + "x" * (MIB - len(head) - 1) + "\n")
    assert user_file.stat().st_size == MIB

    result = bootstrap.run("--noup", timeout=QUICKLY)
    assert result.returncode == 1
    assert "No locally stored quarzel exists." in bootstrap.log()  # a debug line


def test_keys_indented_alike_are_all_read(bootstrap):
    # The client reads such a file too: every line is a key of its own.
    user_file = bootstrap.home / ".quarzel" / "config"
    user_file.parent.mkdir(parents=True)
    user_file.write_text("[options]\n  log_level = DEBUG\n  noup = true\n  repository_base_url = http://127.0.0.1:9\n")
    bootstrap.install_by_hand("1.2.5", fake_client_script("1.2.5"))

    result = bootstrap.run("-e", "select 1", env={"QUARZEL_TESTING": ""})
    assert (result.returncode, result.stdout, result.stderr) == (0, "client 1.2.5 ran\n", "")
    log = bootstrap.log()
    assert "no auto upgrade without version" in log  # noup, though no --noup was given
    assert "Running " + str(bootstrap.download_dir / "1.2.5" / "quarzel") in log  # a debug line


@pytest.mark.parametrize("text, line, says", [
    # Deeper than its key, a line continues the key's value, which for the bootstrap's keys must stand
    # on one line.
    ("[options]\n  log_level = DEBUG\n    noup = true\n", 3, "log_level"),
    ("[options]\nlog_level = DEBUG\n= true\n", 3, "syntax error"),
    ("[client]\n: x\n", 2, "syntax error"),
    ("[options]\n  log_level = DEBUG\n \t= true\n", 3, "syntax error"),
], ids=["continued deeper", "empty key before =", "empty key before :", "empty key less deep"])
def test_a_continued_value_of_a_bootstrap_key_or_an_empty_key_names_its_line(bootstrap, text, line, says):
    user_file = bootstrap.home / ".quarzel" / "config"
    user_file.parent.mkdir(parents=True)
    user_file.write_text(text)

    result = bootstrap.run("--noup")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr.startswith(f"{user_file}:{line}: ") and says in result.stderr, result.stderr
    assert len(result.stderr.splitlines()) == 1, result.stderr
