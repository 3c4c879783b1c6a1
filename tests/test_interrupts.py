"""Ctrl-C in the commands, sent at chosen moments: one line and status 130 while nothing was
replaced, and once the output has been replaced, the command finishing with status 0.

The moments are reached through PALIMAR_PAUSE (see palimar.cli.interrupts), which makes the
command create a file and wait there for the signal."""

import os
import signal
import subprocess
import sys
import time

import pytest

from palimar import __main__ as cli

pytest.importorskip("PIL.Image")

ROM = b"NES\x1a\x01\x01" + bytes(10) + bytes(16384) + bytes(range(256)) * 32
OLD_PNG = b"the old picture"


@pytest.fixture
def folder(tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    assert cli.main(["sheet", "-o", str(tmp_path / "sheet.png")]) == 0
    (work / "sheet.png").write_bytes((tmp_path / "sheet.png").read_bytes())
    (work / "game.nes").write_bytes(ROM)
    (work / "out.png").write_bytes(OLD_PNG)
    return work


def interrupted_at(moment, arguments, cwd, signals=1, after=None):
    """Run ``python -m palimar ARGUMENTS`` and send it ``signals`` SIGINTs a few milliseconds
    apart once it has reached ``moment``, where the first ends the pause; or with ``after``,
    let it go on from there and send them ``after`` seconds later, a millisecond apart, up to
    its exit. Its exit status, standard output and the lines of its standard error."""
    flag = cwd.parent / f"at-{moment}"
    environment = {**os.environ, "PALIMAR_PAUSE": f"{moment}:{flag}"}
    child = subprocess.Popen(
        [sys.executable, "-m", "palimar", *arguments],
        cwd=cwd,
        env=environment,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
    )
    deadline = time.monotonic() + 60
    while not flag.exists():
        if child.poll() is not None or time.monotonic() > deadline:
            child.kill()
            pytest.fail(f"the command never reached {moment}: {child.communicate()}")
        time.sleep(0.001)
    if after is not None:
        flag.unlink()
        time.sleep(after)
    for _ in range(signals):
        if child.poll() is not None:
            break
        child.send_signal(signal.SIGINT)
        time.sleep(0.001 if after is not None else 0.005)
    out, err = child.communicate(timeout=60)
    return child.returncode, out.decode(), err.decode().splitlines()


INTO = ["chr", "sheet.png", "--into", "game.nes"]
SHEET = ["sheet", "-o", "out.png"]
REPORT_INTO = "wrote 112 tiles into the CHR ROM of 'game.nes' from tile 0 on\n"
REPORT_SHEET = "wrote out.png: 112 tiles of built-in CHR, 256 x 112 pixels\n"


@pytest.mark.parametrize(
    "moment, arguments, linked, status, out, err",
    [
        ("imports", INTO, False, 130, "", ["palimar: interrupted"]),
        ("replacing", INTO, False, 130, "", ["palimar chr: interrupted"]),
        ("replaced", INTO, False, 0, REPORT_INTO, []),
        ("replacing", INTO, True, 130, "", ["palimar chr: interrupted"]),
        ("replaced", INTO, True, 0, REPORT_INTO, []),
        ("imports", SHEET, False, 130, "", ["palimar: interrupted"]),
        ("replacing", SHEET, False, 130, "", ["palimar sheet: interrupted"]),
        ("replaced", SHEET, False, 0, REPORT_SHEET, []),
    ],
)
def test_the_status_says_whether_the_output_was_replaced(
    folder, moment, arguments, linked, status, out, err
):
    if linked:
        os.link(folder / "game.nes", folder / "link.nes")
    names = sorted(os.listdir(folder))
    assert interrupted_at(moment, arguments, folder) == (status, out, err)
    assert sorted(os.listdir(folder)) == names  # no temporary file left behind
    target = folder / ("game.nes" if arguments is INTO else "out.png")
    old = ROM if arguments is INTO else OLD_PNG
    assert (target.read_bytes() != old) == (status == 0)
    if linked:
        assert (folder / "link.nes").read_bytes() == target.read_bytes()


@pytest.mark.alone  # the signals must come while the modules load: a matter of timing
def test_ctrl_c_while_numpy_loads_is_one_line_not_an_import_error(folder):
    # The first signal ends the pause; the others come while NumPy and the compiled modules
    # are loading, where a KeyboardInterrupt would turn into an ImportError with a traceback.
    status, out, err = interrupted_at("imports", INTO, folder, signals=4)
    assert (status, out, err) == (130, "", ["palimar: interrupted"])
    assert (folder / "game.nes").read_bytes() == ROM


@pytest.mark.alone  # the handler of Ctrl-C is the whole process's
def test_in_process_runs_leave_the_handler_of_ctrl_c_as_it_was(folder, monkeypatch):
    monkeypatch.chdir(folder)
    before = signal.getsignal(signal.SIGINT)
    assert cli.main(SHEET) == 0
    assert signal.getsignal(signal.SIGINT) is before


# ---------------------------------------------------------------------------------------------
# Every command that writes files, interrupted at many moments

# The background of the sample screen, which palimar nametable turns back into files.
SCREEN_PICTURE = ["screen", "--mask", "0A", "--scale", "1", "-o", "picture.png"]
# name: the command's arguments, and the files it replaces (each there before it runs).
WRITERS = {
    "sheet": (["sheet", "bank.chr", "-o", "out.png"], ["out.png"]),
    "chr": (["chr", "sheet.png", "-o", "out.chr"], ["out.chr"]),
    "chr --into": (INTO, ["game.nes"]),
    "screen": (["screen", "--scale", "1", "-o", "out.png"], ["out.png"]),
    "nametable": (["nametable", "picture.png", "-o", "out"], ["out.chr", "out.nam", "out.pal"]),
}
# Fractions of a whole run, from the end of the pause before the imports: start-up, the
# imports, the work, the replacement, and the process's exit.
SPREAD = 16
# After the output was replaced, the first of a Ctrl-C each millisecond up to the exit: through
# the last of the work and the process's exit.
AFTER_REPLACED_MS = (0, 1, 2, 5, 10, 20)
BURST = 200


def writer_folder(root, name):
    work = root / name.replace(" ", "-")
    work.mkdir()
    assert cli.main(["sheet", "-o", str(work / "sheet.png")]) == 0
    assert cli.main([*SCREEN_PICTURE[:-1], str(work / "picture.png")]) == 0
    (work / "game.nes").write_bytes(ROM)
    # 2,048 tiles: a sheet whose encoding and shutdown take a while.
    (work / "bank.chr").write_bytes(bytes(range(256)) * 128)
    for replaced in WRITERS[name][1]:
        if replaced != "game.nes":
            (work / replaced).write_bytes(b"the old " + replaced.encode())
    return work


def contents(folder):
    return {path.name: path.read_bytes() for path in sorted(folder.iterdir())}


@pytest.fixture(scope="module")
def references(tmp_path_factory):
    """For each command: its folder before the run, the folder after a run left alone, the
    run's standard output, and its wall time."""
    made = {}
    for name, (arguments, _) in WRITERS.items():
        root = tmp_path_factory.mktemp("reference")
        before = contents(writer_folder(root, name))
        work = writer_folder(tmp_path_factory.mktemp("run"), name)
        started = time.monotonic()
        result = subprocess.run(
            [sys.executable, "-m", "palimar", *arguments], cwd=work, capture_output=True
        )
        seconds = time.monotonic() - started
        assert (result.returncode, result.stderr) == (0, b"")
        made[name] = (before, contents(work), result.stdout.decode(), seconds)
    return made


def assert_finished_or_kept(name, status, out, err, folder, references):
    before, after, report, _ = references[name]
    if status == 0:
        # Replaced: the command's report and nothing else, every file as a whole run leaves it.
        assert (out, err) == (report, [])
        assert contents(folder) == after
    else:
        # Not replaced: one line, and every file as it was (no temporary file either).
        assert (status, out) == (130, "")
        assert err in (["palimar: interrupted"], [f"palimar {name.split()[0]}: interrupted"])
        assert contents(folder) == before


@pytest.mark.parametrize("step", range(SPREAD + 1))
@pytest.mark.parametrize("name", WRITERS)
def test_ctrl_c_at_any_moment_of_a_run(tmp_path, references, name, step):
    arguments, _ = WRITERS[name]
    folder = writer_folder(tmp_path, name)
    delay = references[name][3] * step / SPREAD
    status, out, err = interrupted_at("imports", arguments, folder, after=delay)
    assert_finished_or_kept(name, status, out, err, folder, references)


@pytest.mark.parametrize("milliseconds", AFTER_REPLACED_MS)
@pytest.mark.parametrize("name", WRITERS)
def test_ctrl_c_after_the_output_was_replaced_changes_nothing(
    tmp_path, references, name, milliseconds
):
    arguments, _ = WRITERS[name]
    folder = writer_folder(tmp_path, name)
    result = interrupted_at("replaced", arguments, folder, BURST, milliseconds / 1000)
    assert result == (0, references[name][2], [])
    assert contents(folder) == references[name][1]


@pytest.mark.alone  # the handler of Ctrl-C is the whole process's
@pytest.mark.parametrize("pressed", [False, True])
def test_ctrl_c_while_a_file_was_replaced_is_raised_once_a_command_resumes(pressed):
    from palimar.cli import interrupts

    with interrupts.handled():
        interrupts.finishing()
        if pressed:
            os.kill(os.getpid(), signal.SIGINT)  # ignored while replacing
        try:
            interrupts.resume()
            time.sleep(0.05)  # the interpreter runs the handler between two instructions
        except KeyboardInterrupt:
            raised = True
        else:
            raised = False
        assert raised == pressed
