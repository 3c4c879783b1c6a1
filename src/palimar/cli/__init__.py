"""Command line of palimar.

palimar palette      print the 64 master-palette pixels
palimar sheet [FILE] draw every tile of a CHR bank or iNES ROM into a PNG tile sheet
palimar chr IMAGE    turn a tile sheet back into CHR data, or write it into an iNES ROM
palimar screen       draw the console's screen, background and sprites, into a PNG
palimar nametable IMAGE  turn pictures of screens into tiles, nametables and palettes
palimar sprites IMAGE    turn drawn characters into metasprites, tiles and sprite palettes
palimar rom IMAGE    build an NES ROM that shows screens and a metasprite
palimar view FILE ...    show banks, palettes, screens and sprites on a local page, and edit them

Each command is a module here with its HELP, DESCRIPTION, EPILOG, ``add_arguments(parser)`` and
``run(arguments)``. The parser is built from all of them, and without NumPy, Pillow or the
compiled modules, so that ``--version`` and every ``--help`` start at once: a command module
imports those in the functions of its run, never at its top.
"""

import functools
import importlib
import os
import sys
import types

# Only this, before the handler of Ctrl-C is in place: the rest is imported in main().
from palimar.cli import interrupts

TYPE_CHECKING = False  # typing's, without its import
if TYPE_CHECKING:
    from typing import NoReturn

    from palimar.cli.command import ArgumentParser

COMMANDS = ("palette", "sheet", "chr", "screen", "nametable", "sprites", "rom", "view")
"""The commands, in the order that the help lists them; each is the module of its name here."""
QUIET_PIPES = {"palette"}
"""Commands whose output is text that a reader may stop reading early, as ``head`` does."""
NEGATIVE_VALUES = ("--scroll", "--origin")
"""Options whose values may start with "-", as "--scroll -8,-8" does."""
FIRST_LOADED = {
    "nametable": ("palimar._png", "palimar._fit"),
    "sprites": ("palimar._png", "palimar._fit", "palimar._sprites", "palimar._chr"),
}
"""The compiled modules a command's run needs, loaded once the arguments are known to be good
and while Ctrl-C waits: for every other command, NumPy and the drawing module. A PNG becomes a
screen, or a metasprite, without NumPy, whose import would take longer than the rest of the
command."""
DRAWING = ("palimar.tilvex",)


VERBOSE_VERSION = {"--version", "-v", "--verbose"}


def verbose_version() -> int:
    """``--version -v``: the version, then the row loops, which argparse's version action
    would never get to see."""
    from palimar import __version__
    from palimar.row_loop_choice import row_loops_line

    print(f"palimar {__version__}\n{row_loops_line()}")
    return 0


def command_module(name: str) -> types.ModuleType:
    return importlib.import_module(f"palimar.cli.{name}")


# Built once a process: a program that calls main() again and again (the tests do) pays for
# argparse's construction once.
@functools.cache
def build_parser(only: str | None = None) -> "ArgumentParser":
    """The parser of every command, or where ``only`` names the command the arguments start
    with, of that one alone beside the others' names: the options of the others, and their
    modules' imports, would take longer than a conversion of a screen."""
    from palimar import __version__
    from palimar.cli.command import ArgumentParser

    parser = ArgumentParser(
        prog="palimar",
        description="Pictures of the NES: the master palette, tile sheets, whole screens, and"
        " the way back: tile sheets into CHR data, pictures of screens into tiles, nametables"
        " and palettes.",
    )
    parser.add_argument("--version", action="version", version=f"%(prog)s {__version__}")
    parser.add_argument(
        "-v", "--verbose", action="store_true", help="with --version, name the row loops in use"
    )
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")
    for name in COMMANDS:
        if only is not None and name != only:
            commands.add_parser(name)
            continue
        module = command_module(name)
        module.add_arguments(
            commands.add_parser(
                name, help=module.HELP, description=module.DESCRIPTION, epilog=module.EPILOG
            )
        )
    return parser


def joined_values(argv: list[str]) -> list[str]:
    """``argv`` with "--scroll -8,-8" as "--scroll=-8,-8", which argparse would take for two
    options."""
    joined: list[str] = []
    for argument in argv:
        if joined and joined[-1] in NEGATIVE_VALUES and argument.startswith("-"):
            joined[-1] += "=" + argument
        else:
            joined.append(argument)
    return joined


def main(argv: list[str] | None = None, *, process: bool = False) -> int:
    """Run the command that ``argv`` (else ``sys.argv[1:]``) gives: its exit status. With
    ``process``, the run is the whole process's, whose exit follows: see ``program``."""
    with interrupts.handled(process):
        try:
            interrupts.moment("imports")
            from palimar.cli import command

            given = sys.argv[1:] if argv is None else argv
            if len(given) == 2 and {"--version"} < set(given) <= VERBOSE_VERSION:
                return verbose_version()
            first = given[0] if given and given[0] in COMMANDS else None
            arguments = build_parser(first).parse_args(joined_values(given))
            for needed in FIRST_LOADED.get(arguments.command, DRAWING):
                importlib.import_module(needed)
            interrupts.release()
            name = arguments.command
            module = command_module(name)
            return command.run_command(
                name, lambda: module.run(arguments), quiet_pipe=name in QUIET_PIPES
            )
        except KeyboardInterrupt:
            interrupts.finishing()
            print("palimar: interrupted", file=sys.stderr)
            return interrupts.INTERRUPTED


def program() -> "NoReturn":
    """The palimar program: the command on the process's arguments, and the process's exit
    with its status. Once the command has finished, Ctrl-C is ignored up to that exit, so that
    its status and its report are the last word.

    The process ends here, once the functions registered with atexit have run, the garbage is
    collected and the standard streams are flushed, rather than through the interpreter's
    shutdown: a Ctrl-C that the command caught as it should may still have left the
    interpreter bound to end by SIGINT (one that landed in code run through eval, as a
    namedtuple's class is made in an import), which a shell would show as 130 for a file
    already replaced.
    """
    import atexit
    import gc

    try:
        status = main(process=True)
    except SystemExit as leaving:  # --help, --version and refused arguments, from argparse
        status = leaving.code if isinstance(leaving.code, int) else 0 if leaving.code is None else 1
    # What the interpreter's shutdown would still finish: the atexit functions, and the
    # objects left in reference cycles, such as an output's context whose exit a Ctrl-C cut
    # short, which removes its temporary file as it is collected.
    atexit._run_exitfuncs()
    gc.collect()
    try:
        sys.stdout.flush()
    except (OSError, ValueError):
        status = status or 120  # the interpreter's own status for output it could not flush
    try:
        sys.stderr.flush()
    except (OSError, ValueError):
        pass
    os._exit(status)
