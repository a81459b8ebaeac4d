"""The bootstrap's own "--bootstrap-" options: --bootstrap-help tells what the bootstrap reads and
what reaches the client; a "--bootstrap-" option it does not have is a mistake it reports, never an
argument it passes on to the client."""

import pytest

from quarzel_e2e import fake_client_script

KNOWN = "--bootstrap-version, --bootstrap-status, --bootstrap-bundle, --bootstrap-help"


@pytest.fixture
def installed(bootstrap, tmp_path):
    bootstrap.install_by_hand("1.0", fake_client_script("1.0"))
    bootstrap.env["FAKE_CLIENT_RECORD"] = str(tmp_path / "record")
    return tmp_path / "record.version"


def test_bootstrap_help_names_every_command_and_option_and_runs_nothing(bootstrap, installed):
    result = bootstrap.run("--noup", "--bootstrap-help", "-e", "select 1")

    assert (result.returncode, result.stderr) == (0, "")
    for named in ["--bootstrap-version", "--bootstrap-help", "--bootstrap-status [--json]",
                  "--bootstrap-bundle DIR [-v X]", "--versions", "--verify-signature",
                  "-v X, --version X, --version=X, -vX", "-U, --upgrade", "--noup", "--config FILE",
                  "-o key=value, --option key=value", "--proxy-host H --proxy-port P [--proxy-user U]"]:
        assert named in result.stdout
    assert "-U, --noup, --config, -o and the proxy\noptions too" in result.stdout
    assert not installed.exists()
    assert not bootstrap.log_file.exists()


@pytest.mark.parametrize("given, shown", [
    ("--bootstrap-stauts", "--bootstrap-stauts"),
    ("--bootstrap-version=2", "--bootstrap-version=2"),
    ("--bootstrap-\x1b[31m", "--bootstrap-\\x1b[31m"),
])
def test_an_unknown_bootstrap_option_is_refused_with_the_known_ones(bootstrap, installed, given, shown):
    result = bootstrap.run("--noup", "-v", "1.0", given, "--bootstrap-other")

    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == f"Unknown bootstrap option {shown}: the bootstrap's own are {KNOWN} (see --bootstrap-help)\n"
    assert not installed.exists()
