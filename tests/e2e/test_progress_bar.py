"""The progress bar of a download the user waits for, read off a pseudo-terminal of a known size: one
line that fits the terminal (fitted again when it is resized), that names the version, the bytes
and the rate, that is redrawn at most ten times a second and that is gone before the client's first
line; plain (no escape sequence) with NO_COLOR and on a dumb terminal; nothing off a terminal."""

import fcntl
import os
import pty
import re
import shutil
import signal
import struct
import termios
import time

import pytest

import peers
from peers.repositories import Repository
from quarzel_e2e import make_client_package, make_unsigned_client_packages, platform_tag, publish, read_terminal

SERIES = "1.2"
NEWEST = "1.2.27"
PIECE_DELAY = 0.01           # seconds after each 4 KiB piece
PADDING = 384 * 1024         # about 100 pieces: a second or two on the wire
LABEL = f"Installing version: {NEWEST}"
# Every bar's label: a download's, a bundle's, and a system install's two passes over the package.
LABELS = (LABEL, f"Bundling version: {NEWEST}", f"Verifying version: {NEWEST}", NEWEST)
ESCAPE = re.compile(r"\x1b\[[0-9;?]*[A-Za-z]")


@pytest.fixture(scope="module")
def package(installation, tmp_path_factory):
    return make_client_package(installation, NEWEST, tmp_path_factory.mktemp("packages"), padding=PADDING)


def serve(package, root, *peer_args, peer="static_server"):
    return Repository("json", [package], root, SERIES, platform_tag(), piece_delay=PIECE_DELAY, peer=peer,
                      peer_args=peer_args)


@pytest.fixture
def repository(package, tmp_path):
    served = serve(package, tmp_path / "repository")
    yield served
    served.stop()


def set_size(descriptor, columns, rows=24):
    fcntl.ioctl(descriptor, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def frames_in(text):
    """(offset, text without escape sequences) of every frame of the bar in `text`: what follows a
    carriage return up to the next carriage return or line end, when it starts with the label or the
    version."""
    found = []
    for match in re.finditer(r"\r([^\r\n]*)", text):
        shown = ESCAPE.sub("", match.group(1)).rstrip(" ")
        if shown.startswith(LABELS):
            found.append((match.start(), shown))
    return found


class Transcript:
    """What a run wrote to its terminal, as raw text, with the width in force from each offset on."""

    def __init__(self, text, widths):
        self.text = text
        self.widths = widths  # [(offset, columns)], the first at 0

    def frames(self):
        return frames_in(self.text)

    def width_at(self, offset):
        return [columns for start, columns in self.widths if start <= offset][-1]

    def screen(self):
        """The lines the terminal shows at the end (a terminal that wraps at the width, erases to the
        line's end on ESC [ K, erases the line on ESC [ 2 K and returns to the line's start on a carriage return)."""
        lines, row, column = [[]], 0, 0
        position = 0
        while position < len(self.text):
            width = self.width_at(position)
            if self.text.startswith("\x1b[", position):
                sequence = ESCAPE.match(self.text, position)
                if sequence and sequence.group(0) == "\x1b[2K":
                    lines[row] = []
                elif sequence and sequence.group(0).endswith("K"):
                    del lines[row][column:]
                position = sequence.end() if sequence else position + 1
                continue
            char = self.text[position]
            position += 1
            if char == "\r":
                column = 0
            elif char == "\n":
                row, column = row + 1, 0
            else:
                if column >= width:
                    row, column = row + 1, 0
                if char == "\b":
                    column = max(column - 1, 0)
                    continue
                while len(lines) <= row:
                    lines.append([])
                line = lines[row]
                line.extend(" " * (column + 1 - len(line)))
                line[column] = char
                column += 1
            while len(lines) <= row:
                lines.append([])
        return ["".join(line).rstrip(" ") for line in lines]


def run_on_sized_terminal(bootstrap, *args, env, columns, resize_to=None, timeout=60):
    """Runs the bootstrap with its standard streams on a new pseudo-terminal of `columns` columns;
    with `resize_to`, the terminal is made that wide once the first frame is drawn, and the bootstrap
    told as a terminal tells its foreground programs. Returns (status, Transcript, seconds taken)."""
    controller, terminal = pty.openpty()
    set_size(terminal, columns)
    started = time.monotonic()
    process = bootstrap.popen(*args, env=env, stdout=terminal, stderr=terminal)
    widths = [(0, columns)]

    def resize_once_drawn(output):
        if resize_to and len(widths) == 1 and LABEL.encode() in output:
            set_size(terminal, resize_to)
            widths.append((len(output.decode(errors="replace")), resize_to))
            process.send_signal(signal.SIGWINCH)

    try:
        output = read_terminal(controller, started + timeout - time.monotonic(), process.kill,
                               step=resize_once_drawn, ended=lambda: process.poll() is not None)
    finally:
        os.close(terminal)
        os.close(controller)
    status = process.wait(timeout=timeout)
    return status, Transcript(output.decode(errors="replace"), widths), time.monotonic() - started


def client_env(extra=None):
    return {"PATH": os.environ["PATH"], "TERM": "xterm-256color", **(extra or {})}


def assert_fits_and_is_cleared(transcript, status, client_runs=True):
    assert status == 0, transcript.text
    frames = transcript.frames()
    assert frames, transcript.text
    for offset, shown in frames:
        assert len(shown) <= transcript.width_at(offset), (shown, transcript.width_at(offset))
    screen = transcript.screen()
    # Nothing of a frame is left, not even its end beyond a shorter line written over it.
    assert not any(line.startswith(LABELS) or "%" in line or "KiB" in line for line in screen), screen
    if client_runs:
        assert f"client {NEWEST} ran" in screen, screen
    return frames


@pytest.mark.parametrize("columns", [20, 50, 80, 200])
def test_the_bar_fits_the_terminal_shows_what_arrives_and_is_gone_before_the_client(bootstrap, repository,
                                                                                    columns):
    status, transcript, seconds = run_on_sized_terminal(bootstrap, *repository.args, env=client_env(),
                                                        columns=columns)

    frames = assert_fits_and_is_cleared(transcript, status)
    # The whole transfer on the terminal's one line: no frame pushed onto a line of its own.
    assert len([line for line in transcript.screen() if line]) == 1, transcript.screen()
    # At most ten a second, and the whole package's as it completes.
    assert len(frames) <= 10 * seconds + 2, (len(frames), seconds)
    last = frames[-1][1]
    assert "100%" in last
    if columns >= 80:
        assert LABEL in last and "KiB" in last, last
        assert re.search(r"\d+\.\d KiB/s", transcript.text), transcript.text
    if columns >= 100:
        assert "[" in last and "#" in last, last


@pytest.mark.parametrize("work", ["bundle", "system install"])
def test_a_bundle_and_a_system_install_show_the_bar_too(bootstrap, repository, package, tmp_path, work):
    if work == "bundle":
        args, env, labels = ("--bootstrap-bundle", str(tmp_path / "share"), *repository.args), {}, [LABELS[1]]
    else:
        # Nothing installed and no upgrade: the package comes from the system install location.
        args, env, labels = ("--noup",), {"QUARZEL_INSTALL_LOCATIONS": str(package.parent)}, [LABELS[2], LABEL]
    status, transcript, _ = run_on_sized_terminal(bootstrap, *args, env=client_env(env), columns=90)

    frames = assert_fits_and_is_cleared(transcript, status, client_runs=work != "bundle")
    assert [label for label in labels if any(shown.startswith(label) for _, shown in frames)] == labels, frames
    assert "100%" in frames[-1][1], frames


def test_the_bar_is_fitted_again_when_the_terminal_is_resized(bootstrap, repository):
    status, transcript, _ = run_on_sized_terminal(bootstrap, *repository.args, env=client_env(),
                                                  columns=160, resize_to=40)

    frames = assert_fits_and_is_cleared(transcript, status)
    assert len(transcript.widths) == 2, "the bar was never drawn"
    resized_at = transcript.widths[1][0]
    assert any(len(shown) > 40 for offset, shown in frames if offset < resized_at), frames
    assert len(frames[-1][1]) < 40, frames[-1]


@pytest.mark.parametrize("extra", [{"NO_COLOR": "1"}, {"TERM": "dumb"}], ids=["NO_COLOR", "dumb terminal"])
def test_the_plain_form_writes_no_escape_sequence(bootstrap, repository, extra):
    status, transcript, _ = run_on_sized_terminal(bootstrap, *repository.args,
                                                  env=client_env(extra), columns=80)

    assert_fits_and_is_cleared(transcript, status)
    assert "\x1b" not in transcript.text, repr(transcript.text)


def test_the_fancy_form_erases_its_line(bootstrap, repository):
    status, transcript, _ = run_on_sized_terminal(bootstrap, *repository.args, env=client_env(),
                                                  columns=80)

    assert_fits_and_is_cleared(transcript, status)
    assert "\x1b[K" in transcript.text


def test_without_a_length_the_bar_shows_bytes_and_no_percentage(bootstrap, package, tmp_path):
    unsized = serve(package, tmp_path / "repository", "--omit-content-length")
    try:
        status, transcript, _ = run_on_sized_terminal(bootstrap, *unsized.args, env=client_env(),
                                                      columns=100)
    finally:
        unsized.stop()

    frames = assert_fits_and_is_cleared(transcript, status)
    assert all("%" not in shown for _, shown in frames), frames
    assert re.search(r"\d+\.\d KiB", frames[-1][1]), frames[-1]


def test_a_resumed_transfer_counts_from_where_it_resumed(bootstrap, package, tmp_path):
    dropping = serve(package, tmp_path / "repository", "--drop-after", "60%", "--drop-times", "1",
                     peer="range_server")
    try:
        status, transcript, _ = run_on_sized_terminal(bootstrap, *dropping.args, env=client_env(),
                                                      columns=120)
    finally:
        dropping.stop()

    assert_fits_and_is_cleared(transcript, status)
    # Each try's bar is erased when the try ends: the first climbs from nothing to the drop, the
    # next starts where the first broke off.
    tries = [frames for frames in map(frames_in, transcript.text.split("\x1b[2K\r")) if frames]
    first_percentages = [int(re.search(r"(\d+)%", frames[0][1]).group(1)) for frames in tries]
    assert len(tries) == 2 and first_percentages[0] == 0 and first_percentages[1] >= 55, tries


def test_a_line_told_while_the_bar_is_up_is_told_on_a_line_of_its_own(bootstrap, installation, key_pair, tmp_path):
    # A package that is not the one the release manifest names is refused with a line of its own
    # while the bar still shows the whole transfer.
    unsigned = make_unsigned_client_packages(installation, [NEWEST], tmp_path / "unsigned")[NEWEST]
    folder = tmp_path / "published" / SERIES / platform_tag()
    folder.mkdir(parents=True)
    shutil.copy2(unsigned, folder / unsigned.name)
    published = publish(tmp_path / "published", "--key", key_pair[0])
    assert published.returncode == 0, published.stderr
    changed = bytearray((folder / unsigned.name).read_bytes())
    changed[-30] ^= 1
    (folder / unsigned.name).write_bytes(bytes(changed))
    server = peers.start("static_server", "--directory", tmp_path / "published")
    try:
        status, transcript, _ = run_on_sized_terminal(bootstrap, "-o", f"repository_base_url={server.url}",
                                                      env=client_env({"QUARZEL_TESTING": ""}), columns=200)
    finally:
        server.stop()

    assert status == 1
    assert transcript.frames(), transcript.text
    screen = [line for line in transcript.screen() if line]
    assert "is not the one the release manifest names" in screen[0], screen
    assert screen[1].startswith("quarzel bootstrap could not verify the signature"), screen
    assert not any(line.startswith(LABEL) or "%" in line for line in screen), screen


def test_off_a_terminal_nothing_is_drawn(bootstrap, repository):
    result = bootstrap.run(*repository.args, env={"TERM": "xterm-256color"})

    assert result.returncode == 0, result.stderr
    assert result.stdout == f"client {NEWEST} ran\n"
    assert "\r" not in result.stderr and NEWEST not in result.stderr, result.stderr
