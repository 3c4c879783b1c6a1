"""Output paths of the commands, and failures of standard output reported in one line."""

import importlib.metadata
import os
import re
import stat
import subprocess
import sys
import threading
import tomllib
from pathlib import Path

import numpy as np
import pytest

import palimar
from palimar.cli import output
from palimar.cli.command import CommandError

CHECKOUT = Path(__file__).resolve().parent.parent
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def write(target, data=b"new", default="default.png"):
    with output.writing(None if target is None else str(target), default) as file:
        file.write(data)
        return file.name


def palimar_command(*arguments, **options):
    """``python -m palimar ARGUMENTS`` in a child process, bytes out, with a time limit."""
    return subprocess.run(
        [sys.executable, "-m", "palimar", *map(str, arguments)],
        capture_output="stdout" not in options,
        timeout=60,
        **options,
    )


@pytest.fixture
def here(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    return tmp_path


# --- where the file goes ----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("target", "written"),
    [
        (None, "default.png"),
        ("out.png", "out.png"),
        ("folder/", "folder/default.png"),
        ("folder", "folder/default.png"),  # an existing folder, even without the "/"
        ("folder/out.png", "folder/out.png"),
    ],
)
def test_target_names_the_file_written(here, target, written):
    (here / "folder").mkdir()
    assert write(target) == os.path.join(*written.split("/"))
    assert (here / written).read_bytes() == b"new"
    assert sorted(p.name for p in here.rglob("*")) == sorted({"folder", *written.split("/")})


@pytest.mark.parametrize(
    ("target", "words"),
    [
        ("missing/", "cannot write into 'missing/': no such folder"),
        ("missing/out.png", "cannot write 'missing/out.png': No such file or directory"),
        ("file.png/", "cannot write into 'file.png/': not a folder"),
    ],
)
def test_missing_folders_are_errors(here, target, words):
    (here / "file.png").write_bytes(b"old")
    with pytest.raises(CommandError) as caught:
        write(target)
    assert str(caught.value) == words and caught.value.status == 2
    assert sorted(os.listdir(here)) == ["file.png"]


def test_symlink_is_followed_and_its_target_replaced_in_the_targets_folder(tmp_path):
    (tmp_path / "links").mkdir()
    (tmp_path / "pictures").mkdir()
    target = tmp_path / "pictures" / "real.png"
    target.write_bytes(b"old")
    target.chmod(0o640)
    link = tmp_path / "links" / "out.png"
    link.symlink_to("../pictures/real.png")
    with output.writing(str(link), "unused.png") as file:
        file.write(b"new")
        # The temporary file lies beside the target, so that renaming it is atomic.
        assert len(os.listdir(tmp_path / "pictures")) == 2
        assert os.listdir(tmp_path / "links") == ["out.png"]
    assert link.is_symlink() and os.readlink(link) == "../pictures/real.png"
    assert target.read_bytes() == b"new"
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert os.listdir(tmp_path / "pictures") == ["real.png"]


@pytest.mark.parametrize("mode", [0o600, 0o755, 0o444])
def test_an_existing_file_keeps_its_permission_bits(here, mode):
    (here / "out.png").write_bytes(b"old")
    (here / "out.png").chmod(mode)
    if not os.access("out.png", os.W_OK):  # read-only, and no override of it: see below
        pytest.skip("this user may not write a file of mode 0o444")
    write("out.png")
    assert stat.S_IMODE((here / "out.png").stat().st_mode) == mode
    assert (here / "out.png").read_bytes() == b"new"


PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH = 24, 1, 2


def without_permission_override():
    """In a child before it runs: drop the capabilities that let root write any file, so that
    the kernel checks the permission bits for it as it does for everyone else."""
    import ctypes

    libc = ctypes.CDLL(None, use_errno=True)
    for capability in (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH):
        if libc.prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0:
            raise OSError(ctypes.get_errno(), "prctl(PR_CAPBSET_DROP)")


def as_an_ordinary_user(*arguments, cwd):
    """``python -m palimar ARGUMENTS`` without the override of permission bits, or a skip
    where this process cannot give it up."""
    options = {} if os.geteuid() != 0 else {"preexec_fn": without_permission_override}
    try:
        return palimar_command(*arguments, cwd=cwd, **options)
    except subprocess.SubprocessError as error:
        pytest.skip(f"cannot drop the capabilities: {error}")


@pytest.mark.parametrize(
    "arguments",
    [
        pytest.param(["sheet", "-o", "locked"], id="sheet -o"),
        pytest.param(["screen", "-o", "locked"], id="screen -o"),
        pytest.param(["chr", "sheet.png", "-o", "locked"], id="chr -o"),
        pytest.param(["chr", "sheet.png", "--into", "locked"], id="chr --into"),
    ],
)
def test_a_file_the_user_may_not_write_is_refused_and_untouched(tmp_path, arguments):
    pytest.importorskip("PIL.Image")
    assert palimar_command("sheet", "-o", "sheet.png", cwd=tmp_path).returncode == 0
    rom = b"NES\x1a\x01\x01" + bytes(10) + bytes(16384) + bytes(range(256)) * 32
    (tmp_path / "locked").write_bytes(rom)
    (tmp_path / "locked").chmod(0o444)
    result = as_an_ordinary_user(*arguments, cwd=tmp_path)
    name = arguments[0]
    assert result.returncode == 2
    assert result.stderr.decode().splitlines() == [
        f"palimar {name}: error: cannot write 'locked': Permission denied"
    ]
    assert (tmp_path / "locked").read_bytes() == rom
    assert sorted(os.listdir(tmp_path)) == ["locked", "sheet.png"]


def test_a_read_only_folder_keeps_its_files_and_gets_no_scrap(tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "out.png").write_bytes(b"old")
    (tmp_path / "folder").chmod(0o555)
    try:
        result = as_an_ordinary_user("sheet", "-o", "folder/out.png", cwd=tmp_path)
    finally:
        (tmp_path / "folder").chmod(0o755)
    assert result.returncode == 2
    assert result.stderr.decode().splitlines() == [
        "palimar sheet: error: cannot write 'folder/out.png': Permission denied"
    ]
    assert os.listdir(tmp_path / "folder") == ["out.png"]


@pytest.mark.alone  # the umask is the whole process's
def test_a_new_file_gets_the_permissions_the_umask_leaves(here):
    umask = os.umask(0o027)
    try:
        write("out.png")
    finally:
        os.umask(umask)
    assert stat.S_IMODE((here / "out.png").stat().st_mode) == 0o640


def test_a_fifo_is_written_in_place(here):
    os.mkfifo("pipe")
    received = []
    reader = threading.Thread(target=lambda: received.append(Path("pipe").read_bytes()))
    reader.start()
    assert write("pipe", b"through the pipe") == "pipe"
    reader.join(timeout=30)
    assert received == [b"through the pipe"]
    assert stat.S_ISFIFO(os.lstat("pipe").st_mode)
    assert os.listdir(here) == ["pipe"]


def test_a_device_is_written_in_place():
    with output.writing("/dev/null", "unused.png") as file:
        file.write(b"gone")
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


@pytest.mark.parametrize("failure", [ValueError("broken encoder"), KeyboardInterrupt()])
def test_a_failure_in_the_block_leaves_the_old_file_and_no_scrap(here, failure):
    (here / "out.png").write_bytes(b"old")
    with pytest.raises(type(failure)):
        with output.writing("out.png", "unused.png") as file:
            file.write(b"half")
            raise failure
    assert os.listdir(here) == ["out.png"]
    assert (here / "out.png").read_bytes() == b"old"


def test_a_folder_in_the_way_of_the_default_name_is_an_error(here):
    (here / "folder" / "default.png").mkdir(parents=True)
    with pytest.raises(CommandError, match="cannot write 'folder/default.png': Is a directory"):
        write("folder")
    assert os.listdir(here / "folder") == ["default.png"]


# --- replace_file -----------------------------------------------------------------------------


def test_replace_file_follows_a_symlink_and_keeps_the_mode(tmp_path):
    target = tmp_path / "bank.chr"
    target.write_bytes(b"old")
    target.chmod(0o604)
    (tmp_path / "link.chr").symlink_to("bank.chr")
    output.replace_file(str(tmp_path / "link.chr"), b"new")
    assert (tmp_path / "link.chr").is_symlink()
    assert target.read_bytes() == b"new" and stat.S_IMODE(target.stat().st_mode) == 0o604
    assert sorted(os.listdir(tmp_path)) == ["bank.chr", "link.chr"]


def test_replace_file_refuses_a_missing_file(tmp_path):
    with pytest.raises(CommandError, match="no such file"):
        output.replace_file(str(tmp_path / "none.chr"), b"new")
    assert os.listdir(tmp_path) == []


def test_replace_file_that_fails_leaves_the_file_as_it_was(tmp_path, monkeypatch):
    (tmp_path / "bank.chr").write_bytes(b"old")

    def no_rename(source, destination):
        raise OSError(28, "No space left on device")

    monkeypatch.setattr(os, "replace", no_rename)
    with pytest.raises(CommandError, match="cannot write '.*bank.chr': No space left on device"):
        output.replace_file(str(tmp_path / "bank.chr"), b"new")
    assert os.listdir(tmp_path) == ["bank.chr"]
    assert (tmp_path / "bank.chr").read_bytes() == b"old"


# --- standard output --------------------------------------------------------------------------


def test_dash_writes_the_png_to_standard_output(tmp_path):
    result = palimar_command("sheet", "-o", "-", cwd=tmp_path)
    assert result.returncode == 0
    assert result.stdout.startswith(PNG_SIGNATURE) and result.stdout.endswith(b"IEND\xaeB`\x82")
    assert result.stderr.decode().startswith("wrote <stdout>: 112 tiles")
    assert os.listdir(tmp_path) == []


def test_dash_refuses_a_terminal(tmp_path):
    controller, terminal = os.openpty()
    try:
        result = palimar_command(
            "sheet", "-o", "-", cwd=tmp_path, stdout=terminal, stderr=subprocess.PIPE
        )
    finally:
        os.close(terminal)
        os.close(controller)
    assert result.returncode == 2
    assert result.stderr.decode().splitlines() == [
        "palimar sheet: error: will not write binary data to a terminal: redirect it, or use"
        " -o FILE"
    ]


def test_a_broken_pipe_is_one_line_and_a_status_of_its_own(tmp_path):
    child = subprocess.Popen(
        [sys.executable, "-m", "palimar", "sheet", "-o", "-"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        cwd=tmp_path,
    )
    child.stdout.close()  # the reader goes away before the first byte
    _, stderr = child.communicate(timeout=60)
    assert child.returncode == 141
    assert stderr.decode().splitlines() == [
        "palimar sheet: error: standard output was closed (broken pipe)"
    ]


@pytest.mark.parametrize(
    "arguments",
    [
        pytest.param(["sheet", "-o", "-"], id="the picture"),
        pytest.param(["sheet", "-o", "out.png"], id="the report line"),
        pytest.param(["palette"], id="the palette table"),
    ],
)
def test_a_full_disk_on_standard_output_is_one_line(tmp_path, arguments):
    with open("/dev/full", "wb") as full:
        result = palimar_command(*arguments, cwd=tmp_path, stdout=full, stderr=subprocess.PIPE)
    assert result.returncode == 2
    name = arguments[0]
    assert result.stderr.decode().splitlines() == [
        f"palimar {name}: error: cannot write <stdout>: No space left on device"
    ]


def test_partial_writes_to_standard_output_are_continued(capfdbinary, monkeypatch):
    real_write = os.write
    counts = []

    def short_write(descriptor, data):
        counts.append(real_write(descriptor, bytes(data[:7])))
        return counts[-1]

    monkeypatch.setattr(os, "write", short_write)
    data = bytes(range(256)) * 3
    with output.writing("-", "unused.png") as file:
        assert file.write(data) == len(data)
    monkeypatch.undo()
    assert capfdbinary.readouterr().out == data
    assert len(counts) == -(-len(data) // 7)


def test_a_pipe_closed_after_part_of_the_data_is_141_and_no_report(tmp_path):
    pytest.importorskip("PIL.Image")
    # 256 KiB of CHR, more than a pipe holds, so that the reader's going away is met
    # part-way through the one write of the data.
    (tmp_path / "bank.chr").write_bytes(np.random.default_rng(6).bytes(65536 * 4))
    done = palimar_command("sheet", "bank.chr", "-o", "sheet.png", "--scale", "1", cwd=tmp_path)
    assert done.returncode == 0
    child = subprocess.Popen(
        [sys.executable, "-m", "palimar", "chr", "sheet.png", "-o", "-"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        cwd=tmp_path,
    )
    assert len(child.stdout.read(10)) == 10  # as head -c 10 reads
    child.stdout.close()
    _, stderr = child.communicate(timeout=60)
    assert child.returncode == 141
    assert stderr.decode().splitlines() == [
        "palimar chr: error: standard output was closed (broken pipe)"
    ]


def test_the_palette_table_ends_quietly_when_its_reader_stops(tmp_path):
    child = subprocess.Popen(
        [sys.executable, "-m", "palimar", "palette"],
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        cwd=tmp_path,
    )
    child.stdout.close()  # as head -1 does once it has its line
    _, stderr = child.communicate(timeout=60)
    assert (child.returncode, stderr) == (141, b"")


# --- the version ------------------------------------------------------------------------------


def test_version_is_written_once_and_the_metadata_carries_it():
    with open(CHECKOUT / "pyproject.toml", "rb") as file:
        assert "version" in tomllib.load(file)["project"]["dynamic"]
    source = (CHECKOUT / "src" / "palimar" / "_version.py").read_text()
    (declared,) = re.findall(r'^__version__ = "(.+)"$', source, re.MULTILINE)
    assert palimar.__version__ == importlib.metadata.version("palimar") == declared
    result = palimar_command("--version")
    assert (result.returncode, result.stdout.decode()) == (0, f"palimar {declared}\n")
