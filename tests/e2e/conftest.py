import sys
from pathlib import Path

import pytest

# The suite's helpers beside this file, and the peer servers the unit tests share in tests/peers.
sys.path.insert(0, str(Path(__file__).resolve().parent))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent))

from quarzel_e2e import (BUILT_EXECUTABLE, Bootstrap, Installation, make_client_package,  # noqa: E402
                         make_key_pair, slow_repository_of)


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


@pytest.fixture(scope="module")
def slow_packages(installation, tmp_path_factory, request):
    """{version: package} of the fake client for the test module's OLDER and NEWEST; the newest
    carries the module's NEWEST_PADDING bytes of filler, so that it takes a while on the wire."""
    module = request.module
    out = tmp_path_factory.mktemp("packages")
    return {module.OLDER: make_client_package(installation, module.OLDER, out),
            module.NEWEST: make_client_package(installation, module.NEWEST, out, padding=module.NEWEST_PADDING)}


@pytest.fixture
def slow_repository(slow_packages, tmp_path, request):
    """A JSON-index repository of slow_packages that sends 4 KiB pieces with the module's PIECE_DELAY
    after each."""
    repository = slow_repository_of(slow_packages.values(), tmp_path / "repository", request.module.SERIES,
                                    request.module.PIECE_DELAY)
    yield repository
    repository.stop()
