"""Reading the traceback entries that the module adds to its exceptions."""

MODULE_FILE = "ext/tilvex"


def module_entries(excinfo):
    """The traceback entries that the module added, as (function, line)."""
    entries = []
    tb = excinfo.tb
    while tb is not None:
        code = tb.tb_frame.f_code
        if code.co_filename == MODULE_FILE:
            entries.append((code.co_name, tb.tb_lineno))
        tb = tb.tb_next
    return entries
