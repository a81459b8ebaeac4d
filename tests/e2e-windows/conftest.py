"""The Windows bootstrap (cross-built quarzel.exe) driven under Wine from this machine's pytest,
against the same local peers as the native suite."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

HERE = Path(__file__).resolve().parent
# The native suite's helpers (keys, signing) and the peer servers in tests/peers.
sys.path.insert(0, str(HERE.parent / "e2e"))
sys.path.insert(0, str(HERE.parent))

from quarzel_e2e import Installation, clean_environment, make_key_pair  # noqa: E402

SOURCE_DIR = Path(os.environ.get("QUARZEL_SOURCE_DIR", HERE.parents[1]))
BUILD_DIR = Path(os.environ.get("QUARZEL_BUILD_DIR", SOURCE_DIR / "build-windows"))
BUILT_EXECUTABLE = BUILD_DIR / "bin" / "quarzel.exe"
TEST_CLIENT = BUILD_DIR / "tests" / "test_client.exe"
WINE_RUN = SOURCE_DIR / "scripts" / "wine-run"
WINE_PREFIX = BUILD_DIR / "wine"
# The libraries the program loads on first use (scripts/windows-dependencies' prefix).
DLL_DIR = Path(os.environ.get("QUARZEL_WINDOWS_DLLS", ""))
PLATFORM_TAG = "windows_x86_64"


def pytest_configure(config):
    for needed in (BUILT_EXECUTABLE, TEST_CLIENT, DLL_DIR / "libcurl.dll"):
        if not needed.exists():
            pytest.exit(f"the Windows build is incomplete: {needed} is missing", returncode=1)


def windows_path(path: Path) -> str:
    """The path as a Windows program under Wine names it: the Unix root is drive Z:."""
    return "Z:" + str(Path(path).resolve()).replace("/", "\\")


class WindowsBootstrap:
    """Runs the installed quarzel.exe under Wine with a fresh download directory."""

    def __init__(self, installation: Installation, root: Path):
        self.installation = installation
        self.download_dir = root / "download"
        self.env = clean_environment()
        self.env.update({
            "QUARZEL_DOWNLOAD_DIR": windows_path(self.download_dir),
            "QUARZEL_INSTALL_LOCATIONS": "",
            # Wine reads the Unix command line in the locale's encoding.
            "LC_ALL": "C.UTF-8",
        })

    def run(self, *args, env=None, timeout=120):
        full_env = dict(self.env)
        full_env.update(env or {})
        command = [str(WINE_RUN), "--wineprefix", str(WINE_PREFIX), "--dlls", str(DLL_DIR),
                   str(self.installation.exe), *args]
        return subprocess.run(command, env=full_env, capture_output=True, text=True, timeout=timeout,
                              stdin=subprocess.DEVNULL)

    def versions_on_disk(self):
        """{version directory: whether it holds the "ok" marker and the client}."""
        if not self.download_dir.exists():
            return {}
        return {p.name: (p / "ok").is_file() and (p / "quarzel.exe").is_file()
                for p in self.download_dir.iterdir() if p.is_dir()}


@pytest.fixture(scope="session", autouse=True)
def wine_session():
    """One Wine server for the whole run (each program then starts in a few hundred ms)."""
    session = [str(SOURCE_DIR / "scripts" / "wine-session")]
    started = subprocess.run([*session, "start", str(WINE_PREFIX)], check=True, capture_output=True, text=True)
    yield
    # A session that ctest started for the whole run is ctest's to stop.
    if "already serves" not in started.stdout:
        subprocess.run([*session, "stop", str(WINE_PREFIX)], check=False, capture_output=True)


@pytest.fixture(scope="session")
def key_pair(tmp_path_factory):
    return make_key_pair(tmp_path_factory.mktemp("keys"))


@pytest.fixture(scope="session")
def installation(tmp_path_factory, key_pair):
    private, public = key_pair
    return Installation(tmp_path_factory.mktemp("prefix"), private, public, BUILT_EXECUTABLE)


@pytest.fixture
def bootstrap(installation, tmp_path):
    return WindowsBootstrap(installation, tmp_path)
