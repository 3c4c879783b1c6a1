"""``python -m palimar``: the command line, which palimar.cli holds."""

import sys

from palimar.cli import main

__all__ = ["main"]

if __name__ == "__main__":
    sys.exit(main())
