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


def interrupted_at(moment, arguments, cwd, signals=1):
    """Run ``python -m palimar ARGUMENTS``, send it ``signals`` SIGINTs once it has reached
    ``moment``, and give its exit status, standard output and standard error."""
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
        time.sleep(0.005)
    for _ in range(signals):
        child.send_signal(signal.SIGINT)
        time.sleep(0.005)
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
