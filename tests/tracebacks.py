"""Reading the traceback entries that the module adds to its exceptions."""

import pytest

MODULE_FILE = "ext/tilvex"


def module_entries(raised):
    """The traceback entries that the module added, as (function, line), outermost first.

    `raised` is an exception or pytest's ExceptionInfo of one.
    """
    entries = []
    tb = raised.tb if isinstance(raised, pytest.ExceptionInfo) else raised.__traceback__
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == MODULE_FILE:
            entries.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries
