"""Helpers for driving the built bootstrap as a user would."""

import json
import os
import pty
import select
import shutil
import signal
import stat
import subprocess
import time
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("QUARZEL_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(os.environ.get("QUARZEL_BUILD_DIR", SOURCE_DIR / "build"))
BUILT_EXECUTABLE = BUILD_DIR / "bin" / "quarzel"
BUILT_PUBLISHER = BUILD_DIR / "bin" / "quarzel-publish"
MAKE_PACKAGE = SOURCE_DIR / "scripts" / "make-package"

# Variables a user's shell may carry that change what the bootstrap does; each test starts without them.
RESET_PREFIXES = ("QUARZEL_", "LC_")
RESET_NAMES = {
    "LANG", "LANGUAGE", "WORKSPACE", "NO_COLOR", "http_proxy", "https_proxy", "no_proxy", "all_proxy",
    "HTTP_PROXY", "HTTPS_PROXY", "NO_PROXY", "ALL_PROXY", "CURL_CA_BUNDLE", "SSL_CERT_FILE", "SSL_CERT_DIR",
}


def run_checked(cmd, **kwargs):
    return subprocess.run(cmd, check=True, capture_output=True, text=True, **kwargs)


def make_key_pair(directory: Path):
    """A fresh RSA key pair: private.pem and quarzel.pubkey (PKCS#1 PEM)."""
    directory.mkdir(parents=True, exist_ok=True)
    private = directory / "private.pem"
    public = directory / "quarzel.pubkey"
    run_checked(["openssl", "genrsa", "-out", str(private), "2048"])
    run_checked(["openssl", "rsa", "-in", str(private), "-RSAPublicKey_out", "-out", str(public)])
    return private, public


def sign_file(path: Path, private_key: Path, signature: Path = None):
    signature = signature or Path(str(path) + ".signature")
    run_checked(["openssl", "dgst", "-sha256", "-sign", str(private_key), "-out", str(signature), str(path)])
    return signature


def publish(*args, timeout=120):
    """Runs the built quarzel-publish with `args` (the folder, --key KEY.pem, ...) as a publisher
    would, with leak detection on."""
    env = {k: v for k, v in os.environ.items() if not k.startswith(RESET_PREFIXES) and k not in RESET_NAMES}
    env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=0"
    return subprocess.run([str(BUILT_PUBLISHER), *map(str, args)], env=env, capture_output=True,
                          text=True, timeout=timeout, stdin=subprocess.DEVNULL)


def platform_tag():
    return f"{os.uname().sysname.lower()}_{os.uname().machine}"


def name_of(version, platform=None):
    """The package file name of `version` for `platform` (this machine's by default)."""
    return f"quarzel-{version}-{platform or platform_tag()}.zip"


class Installation:
    """A copy of the built bootstrap in its own prefix: bin/quarzel and share/quarzel/ with a test key."""

    def __init__(self, prefix: Path, private_key: Path, public_key: Path, executable: Path = BUILT_EXECUTABLE):
        self.prefix = prefix
        self.private_key = private_key
        self.bin_dir = prefix / "bin"
        self.exe = self.bin_dir / executable.name
        self.share = prefix / "share" / "quarzel"
        self.bin_dir.mkdir(parents=True, exist_ok=True)
        self.share.mkdir(parents=True, exist_ok=True)
        shutil.copy2(executable, self.exe)
        shutil.copy2(public_key, self.share / "quarzel.pubkey")

    def make_package(self, source_dir: Path, version: str, output_dir: Path, tag: str = None, private_key=None):
        """Zips `source_dir` as the package of `version` and signs it with the test key (or with
        `private_key`)."""
        cmd = [str(MAKE_PACKAGE), str(source_dir), version, str(private_key or self.private_key), str(output_dir)]
        if tag:
            cmd.append(tag)
        run_checked(cmd)
        name = f"quarzel-{version}-{tag or platform_tag()}.zip"
        return output_dir / name


def clean_environment():
    """This process's environment without what would steer a bootstrap (its variables, proxies)."""
    return {k: v for k, v in os.environ.items() if not k.startswith(RESET_PREFIXES) and k not in RESET_NAMES}


def read_terminal(controller, timeout, kill, step=None, ended=None):
    """Reads what is written to the pseudo-terminal whose controlling side is `controller` until
    every process on its other side has ended (or `ended()` says the one that matters has); calls
    `step(output so far)` before each read, to type or resize. Kills (`kill()`) and fails when that
    takes longer than `timeout` seconds. Returns the bytes read."""
    output = b""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if step is not None:
            step(output)
        ready, _, _ = select.select([controller], [], [], 0.05)
        if not ready:
            if ended is not None and ended():
                break
            continue
        try:
            chunk = os.read(controller, 4096)
        except OSError:  # the terminal is gone once every process on it has ended
            break
        if not chunk:
            break
        output += chunk
    else:
        kill()
        raise AssertionError(f"the bootstrap did not end within {timeout} s: {output!r}")
    return output


def run_in_terminal_session(bootstrap, *args, env, interrupt_when, timeout):
    """Runs the bootstrap as a session leader on a new pseudo-terminal (its controlling terminal and
    standard streams), with interrupts as a user's shell leaves them, and types the interrupt
    character (Ctrl-C) once `interrupt_when(output so far, as text)` holds. Returns (wait status,
    the bytes written to the terminal, whether Ctrl-C was typed)."""
    argv = [str(bootstrap.exe), *args]
    full_env = {**bootstrap.env, **env}
    pid, controller = pty.fork()
    if pid == 0:
        try:
            signal.signal(signal.SIGINT, signal.SIG_DFL)
            os.execve(argv[0], argv, full_env)
        finally:
            os._exit(127)
    interrupted = []

    def type_interrupt(output):
        if not interrupted and interrupt_when(output.decode(errors="replace")):
            os.write(controller, b"\x03")
            interrupted.append(True)

    try:
        output = read_terminal(controller, timeout, lambda: os.kill(pid, signal.SIGKILL), step=type_interrupt)
        _, wait_status = os.waitpid(pid, 0)
    finally:
        os.close(controller)
    return wait_status, output, bool(interrupted)


class Bootstrap:
    """Runs the installed bootstrap with a clean environment of its own."""

    def __init__(self, installation: Installation, root: Path):
        self.installation = installation
        self.root = root
        self.home = root / "home"
        self.download_dir = root / "download"
        self.home.mkdir(parents=True, exist_ok=True)
        self.env = clean_environment()
        self.env.update({
            "HOME": str(self.home),
            "QUARZEL_DOWNLOAD_DIR": str(self.download_dir),
            "QUARZEL_INSTALL_LOCATIONS": "",
            "ASAN_OPTIONS": "detect_leaks=1:abort_on_error=0",
        })

    @property
    def exe(self):
        return self.installation.exe

    @property
    def log_file(self):
        return self.home / ".quarzel" / "log_bootstrap"

    @property
    def status_file(self):
        return self.download_dir / "autoupgrade"

    def write_status(self, seconds_ago: float = 0):
        """A status file whose last check was `seconds_ago` seconds ago (0: just now, so the hourly
        check is not due). Returns its text."""
        self.download_dir.mkdir(parents=True, exist_ok=True)
        text = json.dumps({"last_upgrade_check": time.time() - seconds_ago})
        self.status_file.write_text(text)
        return text

    def last_upgrade_check(self):
        """The time of the last check as the status file records it."""
        return json.loads(self.status_file.read_text())["last_upgrade_check"]

    def log(self):
        return self.log_file.read_text() if self.log_file.exists() else ""

    def run(self, *args, env=None, timeout=60, within=(), **kwargs):
        """`within`: a command prefix the bootstrap runs under (see SystemDirectories)."""
        full_env = dict(self.env)
        full_env.update(env or {})
        return subprocess.run([*within, str(self.exe), *args], env=full_env, capture_output=True, text=True,
                              timeout=timeout, stdin=kwargs.pop("stdin", subprocess.DEVNULL), **kwargs)

    def popen(self, *args, env=None, **kwargs):
        full_env = dict(self.env)
        full_env.update(env or {})
        kwargs.setdefault("stdin", subprocess.DEVNULL)
        return subprocess.Popen([str(self.exe), *args], env=full_env, **kwargs)

    def run_on_terminal(self, *args, env=None, timeout=60):
        """Runs the bootstrap with its output and error streams on one new pseudo-terminal (standard
        input from the null device); returns (exit status, everything written to the terminal)."""
        controller, terminal = pty.openpty()
        process = self.popen(*args, env=env, stdout=terminal, stderr=terminal)
        os.close(terminal)
        try:
            output = read_terminal(controller, timeout, process.kill)
        finally:
            os.close(controller)
        return process.wait(timeout=timeout), output.decode(errors="replace")

    def install_by_hand(self, version: str, script: str, valid: bool = True):
        """Lays out a version directory as the store does: the executable and the validity marker."""
        version_dir = self.download_dir / version
        version_dir.mkdir(parents=True, exist_ok=True)
        exe = version_dir / "quarzel"
        exe.write_text(script)
        exe.chmod(0o755)
        if valid:
            (version_dir / "ok").touch()
        return version_dir

    def versions_on_disk(self):
        if not self.download_dir.exists():
            return []
        return sorted(p.name for p in self.download_dir.iterdir() if p.is_dir())


class SystemDirectories:
    """Directories of this machine (such as /etc) as one process alone sees them: in a mount namespace
    of its own, each is overlaid with a folder of the test's, which adds to its entries or, with
    `keep_own=False`, stands in its place. The machine's own directories are never written, so tests
    that run at once do not see each other's files. Skips the test where no mount namespace or
    overlay can be made (not root, no unshare)."""

    _usable = None

    def __init__(self, root: Path):
        self.root = root
        self._mounts = []
        if SystemDirectories._usable is None:
            SystemDirectories._usable = self._probe(root / "probe")
        if not SystemDirectories._usable:
            pytest.skip("no private mount namespace with an overlay can be made here")

    @staticmethod
    def _probe(root: Path):
        upper, work = root / "upper", root / "work"
        upper.mkdir(parents=True)
        work.mkdir()
        try:
            return subprocess.run(["unshare", "--mount", "--propagation", "private", "sh", "-c",
                                   f"mount -t overlay overlay -o lowerdir=/etc,upperdir={upper},workdir={work} /etc"],
                                  capture_output=True, timeout=30).returncode == 0
        except OSError:
            return False

    def folder(self, target: str, keep_own=True):
        """The folder of the test's that `target` shows (its files are seen under `target`)."""
        layer = self.root / f"layer{len(self._mounts)}"
        (layer / "upper").mkdir(parents=True)
        (layer / "work").mkdir()
        (layer / "lower").mkdir()
        lower = target if keep_own else layer / "lower"
        self._mounts.append(f"mount -t overlay overlay -o lowerdir={lower},upperdir={layer / 'upper'},"
                            f"workdir={layer / 'work'} {target}")
        return layer / "upper"

    def command(self):
        """The prefix that runs a command with these directories."""
        script = " && ".join(self._mounts + ['exec "$@"'])
        return ["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh"]


def fake_client_script(version: str):
    """A small client, told through its environment (which passes through the bootstrap) what to do.
    It calls its tools by absolute path, so that tests can change the search path without breaking it.

    FAKE_CLIENT_TRAP names a signal it catches: it then says "trapped <name>" on its output, notes it
    in <record>.trapped, and exits with FAKE_CLIENT_TRAP_STATUS when that is set (else carries on).
    FAKE_CLIENT_RECORD, when set, is the path prefix of what it records: <record>.signals (its SigIgn
    and SigBlk masks), .version, .args (NUL-separated), .env (LANG and LC_ALL) and .fds (`ls -l
    /proc/self/fd/` run by the client: what it inherited plus the directory ls reads); ClientRecord
    reads them. It then says "client <version> ran".
    FAKE_CLIENT_READY names a file it writes its process id to (whole, at once); it then waits up to
    30 s for a signal. FAKE_CLIENT_WAIT_FOR names a path it waits for, at most 30 s (a background
    download finishing beside it). Last, FAKE_CLIENT_SIGNAL kills it with that signal; otherwise it
    exits with FAKE_CLIENT_STATUS (default 0)."""
    return f"""#!/bin/sh
ulimit -c 0
rec="$FAKE_CLIENT_RECORD"
if [ -n "$FAKE_CLIENT_TRAP" ]; then
  trap 'echo "trapped $FAKE_CLIENT_TRAP"
        [ -z "$rec" ] || echo "$FAKE_CLIENT_TRAP" > "$rec.trapped"
        [ -z "$FAKE_CLIENT_TRAP_STATUS" ] || exit "$FAKE_CLIENT_TRAP_STATUS"' "$FAKE_CLIENT_TRAP"
fi
if [ -n "$rec" ]; then
  # The shell reads its own masks: while it waits for a command of its own it blocks signals, so
  # the masks must not be read from another process.
  while read -r key value; do
    case $key in SigIgn:|SigBlk:) echo "$key $value";; esac
  done < /proc/$$/status > "$rec.signals"
  echo '{version}' > "$rec.version"
  for a in "$@"; do printf '%s\\0' "$a"; done > "$rec.args"
  printf 'LANG=%s\\nLC_ALL=%s\\n' "$LANG" "$LC_ALL" > "$rec.env"
  /bin/ls -l /proc/self/fd/ > "$rec.fds"
fi
echo "client {version} ran"
if [ -n "$FAKE_CLIENT_READY" ]; then
  echo $$ > "$FAKE_CLIENT_READY.tmp" && /bin/mv "$FAKE_CLIENT_READY.tmp" "$FAKE_CLIENT_READY"
  i=0
  while [ $i -lt 300 ]; do /bin/sleep 0.1; i=$((i + 1)); done
fi
if [ -n "$FAKE_CLIENT_WAIT_FOR" ]; then
  i=0
  while [ ! -e "$FAKE_CLIENT_WAIT_FOR" ] && [ $i -lt 300 ]; do /bin/sleep 0.1; i=$((i + 1)); done
fi
if [ -n "$FAKE_CLIENT_SIGNAL" ]; then kill -"$FAKE_CLIENT_SIGNAL" $$; fi
exit "${{FAKE_CLIENT_STATUS:-0}}"
"""


class ClientRecord:
    """What a fake client recorded under the prefix it was given in FAKE_CLIENT_RECORD."""

    def __init__(self, prefix: Path):
        self.prefix = prefix

    def _file(self, suffix):
        return Path(f"{self.prefix}.{suffix}")

    def ran(self):
        return self._file("version").exists()

    def version(self):
        return self._file("version").read_text().strip()

    def args(self):
        data = self._file("args").read_bytes()
        return [a.decode() for a in data.split(b"\0")[:-1]]

    def env(self):
        return dict(line.split("=", 1) for line in self._file("env").read_text().splitlines())

    def trapped(self):
        """The name of the signal the client caught, or None."""
        trapped = self._file("trapped")
        return trapped.read_text().strip() if trapped.exists() else None

    def descriptors(self):
        """The descriptor numbers the client inherited (ls's own directory descriptor left out)."""
        fds = set()
        for line in self._file("fds").read_text().splitlines():
            if " -> " not in line:
                continue
            name, target = line.split(" -> ", 1)
            number = name.split()[-1]
            if not (target.startswith("/proc/") and target.endswith("/fd")):
                fds.add(number)
        return fds

    def signal_masks(self):
        masks = {}
        for line in self._file("signals").read_text().splitlines():
            key, value = line.split()
            masks[key.rstrip(":")] = int(value, 16)
        return masks


def make_client_package(installation: Installation, version: str, output_dir: Path, padding: int = 0,
                        private_key=None):
    """A signed package of version `version` holding fake_client_script, and `padding` bytes of
    incompressible filler (to make a download take a while); signed with the installation's key
    unless `private_key` is given."""
    folder = output_dir / f"client-{version}"
    folder.mkdir(parents=True, exist_ok=True)
    exe = folder / "quarzel"
    exe.write_text(fake_client_script(version))
    exe.chmod(0o755)
    if padding:
        (folder / "filler.bin").write_bytes(os.urandom(padding))
    return installation.make_package(folder, version, output_dir, private_key=private_key)


def make_client_packages(installation: Installation, versions, output_dir: Path):
    """{version: make_client_package of it} for each of `versions`."""
    return {v: make_client_package(installation, v, output_dir) for v in versions}


def make_unsigned_client_packages(installation: Installation, versions, output_dir: Path):
    """{version: package} of the fake client, each in a folder of its own, without its signature:
    what a publisher has before signing."""
    made = {v: make_client_package(installation, v, output_dir / v) for v in versions}
    for package in made.values():
        Path(f"{package}.signature").unlink()
    return made


def run_past_a_held_lock(bootstrap, repository, *args, env, timeout=60):
    """Runs the bootstrap against `repository` while another process holds the download lock, so
    that pruning at start passes over what it would remove; the lock is given up once the run has
    asked for the listing, before it downloads. Returns (exit status, output, error output)."""
    import fcntl
    with open(bootstrap.download_dir / "downloadlck", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        process = bootstrap.popen(*args, *repository.args, "-o", "log_level=DEBUG", env=env,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + timeout
            while repository.listing_request() not in repository.requests():
                assert process.poll() is None and time.monotonic() < deadline, "the run did not ask the repository"
                time.sleep(0.02)
        finally:
            fcntl.flock(lock, fcntl.LOCK_UN)
    try:
        stdout, stderr = process.communicate(timeout=timeout)
    finally:
        process.kill()
    return process.returncode, stdout, stderr


def slow_repository_of(packages, root: Path, series: str, piece_delay: float):
    """A JSON-index repository offering `packages` (paths), sending them in 4 KiB pieces with a
    pause of `piece_delay` seconds after each, so that a download can be overtaken or cut off."""
    from peers.repositories import Repository
    return Repository("json", list(packages), root, series, platform_tag(), piece_delay=piece_delay)


class Planted:
    """Something other than a regular file planted where the store keeps one of its files:
      "link to a file": a link to a file elsewhere holding `content`, which must keep it;
      "dangling link":  a link to a path elsewhere where nothing must ever appear;
      "FIFO":           which must never block a run;
      "directory":      which must stay as it is."""

    KINDS = ("link to a file", "dangling link", "FIFO", "directory")
    # How the bootstrap's messages name each.
    NAMES = {"link to a file": "a symbolic link", "dangling link": "a symbolic link", "FIFO": "a FIFO",
             "directory": "a directory"}

    def __init__(self, kind: str, path: Path, elsewhere: Path, content: str = "kept"):
        self.kind, self.path, self.elsewhere, self.content = kind, path, elsewhere, content
        path.parent.mkdir(parents=True, exist_ok=True)
        if kind == "link to a file":
            elsewhere.write_text(content)
            path.symlink_to(elsewhere)
        elif kind == "dangling link":
            path.symlink_to(elsewhere)
        elif kind == "FIFO":
            os.mkfifo(path)
        else:
            path.mkdir()

    @property
    def name(self):
        return self.NAMES[self.kind]

    def elsewhere_untouched(self):
        """True when nothing was written through the link: its file keeps its content, or nothing
        appeared where a dangling link leads."""
        if self.kind == "link to a file":
            return self.elsewhere.read_text() == self.content
        return not os.path.lexists(self.elsewhere)

    def still_there(self):
        """True when the planted entry stands as it was planted."""
        if self.kind in ("link to a file", "dangling link"):
            return self.path.is_symlink() and os.readlink(self.path) == str(self.elsewhere)
        if self.kind == "FIFO":
            return os.path.lexists(self.path) and stat.S_ISFIFO(os.lstat(self.path).st_mode)
        return self.path.is_dir() and not self.path.is_symlink() and not any(self.path.iterdir())


def wait_until(condition, timeout=30, what="condition"):
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.02)


def version_dir_states(download_dir: Path):
    """{version directory name: "valid" (has the "ok" marker) or "invalid"} of a download directory."""
    if not download_dir.exists():
        return {}
    return {p.name: "valid" if (p / "ok").exists() else "invalid"
            for p in download_dir.iterdir() if p.is_dir()}


def download_lock_is_free(download_dir: Path):
    """True when no process holds the download lock of `download_dir` (tried without waiting)."""
    import fcntl
    lock_file = download_dir / "downloadlck"
    if not lock_file.exists():
        return True
    with open(lock_file, "a") as f:
        try:
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except BlockingIOError:
            return False
        fcntl.flock(f, fcntl.LOCK_UN)
        return True


def processes_with_download_dir(download_dir: Path):
    """Ids of the running processes whose environment names `download_dir` as QUARZEL_DOWNLOAD_DIR:
    bootstraps, their background downloads and their clients."""
    wanted = f"QUARZEL_DOWNLOAD_DIR={download_dir}".encode()
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environ = (entry / "environ").read_bytes().split(b"\0")
            state = (entry / "stat").read_text().rsplit(")", 1)[1].split()[0]
        except OSError:
            continue
        if wanted in environ and state != "Z":
            found.append(int(entry.name))
    return found


def refused_hint(base_url: str):
    """The hint line for a repository at `base_url` whose port nothing listens on."""
    host, port = base_url.split("://", 1)[1].split("/", 1)[0].rsplit(":", 1)
    return (f"Hint: {host} refused the connection on port {port}: check the repository URL (repository_base_url) "
            "and that the server runs.\n")


def not_found_hint(url: str):
    """The hint line for a 404 answer to `url`."""
    return (f"Hint: the server answered HTTP 404 for {url}: nothing is there: check the repository URL "
            "(repository_base_url) and that the repository holds this version.\n")


def not_verified_hint(package_url: str, share: Path):
    """The hint line for the package at `package_url` that the keys bundled in `share` do not verify."""
    return (f"Hint: the signature of {package_url} does not verify with the public keys bundled in {share}: the "
            "package was changed after it was signed, or signed with a key this installation does not hold. Do not "
            "use it; tell the repository's administrators.\n")


def too_large_hint(package_url: str, size: int, limit: int):
    """The hint line for the package at `package_url` of `size` bytes, above max_package_size `limit`."""
    return (f"Hint: the package {package_url} is larger than max_package_size: it holds {size} bytes, the limit is "
            f"{limit} bytes. If it is the publisher's package, raise max_package_size (-o max_package_size=BYTES).\n")


def sanitized_build():
    cache = BUILD_DIR / "CMakeCache.txt"
    return cache.exists() and "QUARZEL_SANITIZE:BOOL=ON" in cache.read_text()


def resident_peak_kib(pid):
    """The peak resident size of the process's own image (VmHWM), 0 once it has none."""
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    except (OSError, ValueError):
        pass
    return 0


def run_measured(bootstrap, tmp_path, *args, env, timeout=120):
    """Runs the bootstrap; returns (status, stdout, stderr, peak resident size in KiB).

    The peak is read from the running process, not from its resource usage at exit: that also counts
    what the forking test process held (the kernel keeps the high-water mark across exec), so a test
    that built a large package in memory first would inflate it."""
    out, err = tmp_path / "stdout", tmp_path / "stderr"
    with open(out, "w") as out_file, open(err, "w") as err_file:
        process = bootstrap.popen(*args, stdout=out_file, stderr=err_file, env=env)
    deadline = time.monotonic() + timeout
    peak_kib = 0
    while True:
        peak_kib = max(peak_kib, resident_peak_kib(process.pid))
        pid, wait_status, _ = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            process.kill()
            os.wait4(process.pid, 0)
            pytest.fail(f"the bootstrap did not end within {timeout} s")
        time.sleep(0.01)
    process.returncode = os.waitstatus_to_exitcode(wait_status)  # reaped here
    return process.returncode, out.read_text(), err.read_text(), peak_kib
