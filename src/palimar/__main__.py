"""``python -m palimar``: the command line, which palimar.cli holds."""

from palimar.cli import main, program

__all__ = ["main", "program"]

if __name__ == "__main__":
    program()
