import sys
from pathlib import Path

import pytest

# The suite's helpers beside this file, and the peer servers the unit tests share in tests/peers.
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from quarzel_e2e import BUILT_EXECUTABLE, Bootstrap, Installation, make_key_pair  # noqa: E402


def pytest_configure(config):
    if not BUILT_EXECUTABLE.exists():
        pytest.exit(f"the bootstrap is not built: {BUILT_EXECUTABLE} is missing", returncode=1)


@pytest.fixture(scope="session")
def key_pair(tmp_path_factory):
    return make_key_pair(tmp_path_factory.mktemp("keys"))


@pytest.fixture(scope="session")
def installation(tmp_path_factory, key_pair):
    """The built bootstrap installed in a prefix of its own, with a test key."""
    private, public = key_pair
    return Installation(tmp_path_factory.mktemp("prefix"), private, public)


@pytest.fixture
def bootstrap(installation, tmp_path):
    """The installed bootstrap with a fresh home, download directory and environment."""
    return Bootstrap(installation, tmp_path)
