"""Which launch strategy runs, seen through the log lines (the repository is unreachable)."""

import pytest

from quarzel_e2e import fake_client_script

UNREACHABLE = {"QUARZEL_TESTING": "1", "QUARZEL_HTTP_PORT": "9"}


@pytest.mark.parametrize("args, options_version, installed, status_fresh, testing, expected", [
    (["--noup"], None, True, False, False, "no auto upgrade without version"),
    (["--noup", "-v", "1.0"], None, True, False, False, "no auto upgrade with version"),
    (["--noup"], "1.0", True, False, False, "no auto upgrade with version"),
    (["-v", "1.0"], None, True, True, False, "auto upgrade with version"),
    (["--noup", "--upgrade"], None, True, True, False, "auto upgrade without version"),
    ([], None, True, False, True, "auto upgrade without version"),
    ([], None, True, True, False, "skipping auto upgrade"),
    (["-v", ""], None, True, True, False, "skipping auto upgrade"),
])
def test_mode_selection_rows(bootstrap, tmp_path, args, options_version, installed, status_fresh, testing,
                             expected):
    if installed:
        bootstrap.install_by_hand("1.0", fake_client_script("1.0"))
    if status_fresh:
        bootstrap.write_status()
    overrides = ["-o", "log_level=DEBUG", "-o", "repository_base_url=http://127.0.0.1:9"]
    if options_version:
        overrides += ["-o", f"version={options_version}"]
    env = dict(UNREACHABLE) if testing else {"QUARZEL_TESTING": ""}
    bootstrap.run(*args, *overrides, env=env)
    log = bootstrap.log()
    assert expected in log
    others = {"no auto upgrade without version", "no auto upgrade with version", "auto upgrade with version",
              "auto upgrade without version", "skipping auto upgrade"} - {expected}
    for other in others:
        assert f" info {other}\n" not in log, other
    pruned = "can we upgrade?" in log
    assert pruned == ("--noup" not in args or "--upgrade" in args)


def test_versions_wins_over_launching_and_does_not_prune(bootstrap):
    (bootstrap.download_dir / "1.0").mkdir(parents=True)  # invalid: no marker
    result = bootstrap.run("--versions", "--noup", "-o", "log_level=DEBUG", env=UNREACHABLE)
    assert result.returncode == 1  # no listing
    assert result.stdout == ""
    assert (bootstrap.download_dir / "1.0").is_dir()
    assert "Checking Repository: http://localhost:9" in bootstrap.log()


def test_testing_mode_without_port_uses_8765(bootstrap):
    result = bootstrap.run("-o", "log_level=DEBUG", env={"QUARZEL_TESTING": "yes"})
    assert result.returncode == 1
    assert "Checking Repository: http://localhost:8765\n" in bootstrap.log()
    assert "No quarzel is available for download: url=http://localhost:8765, version=1.2" in result.stderr
