"""Module entry and initialisation of palimar.tilvex."""

import _imp
import builtins
import importlib
import json
import shutil
import subprocess
import sys
import textwrap
import types
from pathlib import Path

import pytest

import palimar
import palimar.tilvex as tilvex

INTERPRETER_CHANGE = (
    "Interpreter change detected - this module can only be loaded into one interpreter per process."
)
REINITIALISATION = "Module 'tilvex' has already been imported. Re-initialisation is not supported."
NUMPY_IMPORT_FAILED = "numpy.core.multiarray failed to import ("
INIT_ENTRY = ["ext/tilvex", "init palimar.tilvex", 1]
OWN_KEYS = ["__builtins__", "get_color", "blit", "render_tile", "__test__"]
INTERPRETER_KEYS = {"__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__"}
SIZE_CHANGED = (
    "{} size changed, may indicate binary incompatibility. Expected {} from C header, got {} "
    "from PyObject"
)

# Put before every script run in a fresh interpreter.
PRELUDE = '''
import json
import sys


def entries(error):
    """The traceback entries, outermost first: [file name, function name, line]."""
    found = []
    tb = error.__traceback__
    while tb is not None:
        found.append([tb.tb_frame.f_code.co_filename, tb.tb_frame.f_code.co_name, tb.tb_lineno])
        tb = tb.tb_next
    return found


def failure(error):
    """An exception's type, message and innermost traceback entry."""
    return {"type": type(error).__name__, "message": str(error), "entry": entries(error)[-1]}


def report(**values):
    print(json.dumps(values))
'''


def run_fresh(script, *arguments, options=()):
    """Run a script in a new interpreter, with the module's file as sys.argv[1] and the
    arguments after it, and give back what its report() printed last."""
    done = subprocess.run(
        [
            sys.executable,
            "-P",
            *options,
            "-c",
            PRELUDE + textwrap.dedent(script),
            tilvex.__file__,
            *arguments,
        ],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout.splitlines()[-1])


# ---------------------------------------------------------------------------------------------
# The imported module


def test_import():
    assert isinstance(tilvex, types.ModuleType)
    assert tilvex.__name__ == "palimar.tilvex"
    assert sys.modules["palimar.tilvex"] is tilvex
    assert palimar.tilvex is tilvex
    assert tilvex.__package__ == "palimar"


def test_namespace_keys_in_order():
    result = run_fresh("""
        import palimar.tilvex
        report(keys=list(vars(palimar.tilvex)))
    """)
    keys = result["keys"]
    assert set(keys[:-5]) == INTERPRETER_KEYS
    assert keys[-5:] == OWN_KEYS


def test_test_dictionary_is_empty():
    assert type(tilvex.__test__) is dict
    assert tilvex.__test__ == {}


def test_builtins_is_the_builtins_module():
    assert tilvex.__builtins__ is builtins


def test_no_docstring():
    assert tilvex.__doc__ is None


def test_file_is_the_spec_origin():
    assert tilvex.__file__ == tilvex.__spec__.origin
    assert tilvex.__loader__ is tilvex.__spec__.loader
    assert tilvex.__spec__.name == "palimar.tilvex"
    assert "__path__" not in vars(tilvex)


def test_reimport_after_removal_gives_the_same_module():
    functions = (tilvex.get_color, tilvex.blit, tilvex.render_tile)
    namespace = vars(tilvex)
    keys = list(namespace)
    del sys.modules["palimar.tilvex"]
    try:
        again = importlib.import_module("palimar.tilvex")
    finally:
        sys.modules["palimar.tilvex"] = tilvex
    assert again is tilvex
    assert vars(again) is namespace
    assert list(namespace) == keys
    assert (again.get_color, again.blit, again.render_tile) == functions
    for before, after in zip(
        functions, (again.get_color, again.blit, again.render_tile), strict=True
    ):
        assert before is after
    assert again.get_color(0) == 0xFF545454


def test_reload_returns_the_module_unchanged():
    functions = (tilvex.get_color, tilvex.blit, tilvex.render_tile)
    namespace = vars(tilvex)
    keys = list(namespace)
    assert importlib.reload(tilvex) is tilvex
    assert vars(tilvex) is namespace
    assert list(namespace) == keys
    for before, after in zip(
        functions, (tilvex.get_color, tilvex.blit, tilvex.render_tile), strict=True
    ):
        assert before is after
    assert tilvex.__test__ == {}
    assert tilvex.get_color(0) == 0xFF545454


def test_exec_of_the_initialised_module_does_nothing():
    keys = list(vars(tilvex))
    assert _imp.exec_dynamic(tilvex) == 0
    assert list(vars(tilvex)) == keys


def test_exec_of_another_module_object_is_refused():
    result = run_fresh("""
        import _imp
        import types

        # A module object made by the create slot before the module is initialised, from a spec
        # that has only a name and an origin ...
        spec = types.SimpleNamespace(name="tilvex", origin=sys.argv[1])
        early = _imp.create_dynamic(spec)
        keys = list(vars(early))
        import palimar.tilvex

        # ... is not initialised once the module exists.
        try:
            _imp.exec_dynamic(early)
        except RuntimeError as error:
            report(
                failure=failure(error),
                keys=keys,
                file=early.__file__,
                unset=[early.__loader__, early.__package__],
            )
    """)
    assert result["failure"]["type"] == "RuntimeError"
    assert result["failure"]["message"] == REINITIALISATION
    assert result["failure"]["entry"][0] != "ext/tilvex"
    # A spec without loader, parent and search locations is accepted; only the module object's
    # own None values stand for the first two, and there is no __path__.
    assert set(result["keys"]) == INTERPRETER_KEYS
    assert result["unset"] == [None, None]
    assert result["file"] == tilvex.__file__


def test_create_copies_the_spec_attributes():
    result = run_fresh("""
        import _imp
        import types

        loader = object()
        spec = types.SimpleNamespace(
            name="elsewhere.tilvex",
            origin=sys.argv[1],
            loader=loader,
            parent="elsewhere",
            submodule_search_locations=["somewhere"],
        )
        module = _imp.create_dynamic(spec)
        import palimar.tilvex

        report(
            name=module.__name__,
            keys=list(vars(module)),
            loader=module.__loader__ is loader,
            file=module.__file__,
            package=module.__package__,
            path=module.__path__,
            same=_imp.create_dynamic(spec) is palimar.tilvex,
        )
    """)
    assert result["name"] == "elsewhere.tilvex"
    assert result["keys"] == [
        "__name__",
        "__doc__",
        "__package__",
        "__loader__",
        "__spec__",
        "__file__",
        "__path__",
    ]
    assert result["loader"]
    assert result["file"] == tilvex.__file__
    assert result["package"] == "elsewhere"
    assert result["path"] == ["somewhere"]
    # Once the module exists the create slot hands back that very object.
    assert result["same"]


# ---------------------------------------------------------------------------------------------
# One interpreter per process


# The private module that makes legacy sub-interpreters (sharing the main interpreter's GIL),
# and the arguments of its create() that ask for one, on each Python.
SUB_INTERPRETERS = {
    (3, 12): ("_xxsubinterpreters", "isolated=False"),
    (3, 13): ("_interpreters", "'legacy'"),
}


def test_sub_interpreter_import_is_refused(tmp_path):
    module, legacy = SUB_INTERPRETERS[sys.version_info[:2]]
    pytest.importorskip(module)
    record = tmp_path / "outcome.txt"
    script = f"""
        import {module} as interpreters

        import palimar.tilvex

        code = f'''
        try:
            import palimar.tilvex
        except BaseException as error:
            outcome = type(error).__name__ + ": " + str(error)
        else:
            outcome = "imported"
        with open({{sys.argv[2]!r}}, "w") as record:
            record.write(outcome)
        '''
        interpreter = interpreters.create({legacy})
        try:
            interpreters.run_string(interpreter, code)
        finally:
            interpreters.destroy(interpreter)
        report(color=palimar.tilvex.get_color(0))
    """
    result = run_fresh(script, str(record))
    assert record.read_text() == "ImportError: " + INTERPRETER_CHANGE
    # The main interpreter keeps its module.
    assert result["color"] == 0xFF545454


# ---------------------------------------------------------------------------------------------
# Failed imports, in fresh interpreters, and the full exec that a later import runs


def failed_then_imported(break_it, mend_it):
    """A script that imports the module with break_it done, then again after mend_it."""
    return f"""
        {break_it}
        try:
            import palimar.tilvex
        except BaseException as error:
            failed = failure(error)
            failed_entries = entries(error)
            # The globals of the module's own entry: the namespace of the module that failed.
            tb = error.__traceback__
            while tb.tb_frame.f_code.co_filename != "ext/tilvex":
                tb = tb.tb_next
            failed_namespace = tb.tb_frame.f_globals
        else:
            raise AssertionError("the import succeeded")
        registered = "palimar.tilvex" in sys.modules
        {mend_it}
        import palimar.tilvex as module

        try:
            module.get_color()
        except TypeError as error:
            tb = error.__traceback__
            while tb.tb_next is not None:
                tb = tb.tb_next
            new_namespace = tb.tb_frame.f_globals is vars(module)
        report(
            failed=failed,
            failed_entries=failed_entries,
            registered=registered,
            failed_keys=list(failed_namespace),
            fresh=failed_namespace is not vars(module),
            new_namespace=new_namespace,
            keys=list(vars(module)),
            color=module.get_color(0),
        )
    """


def check_full_second_exec(result):
    assert not result["registered"]
    assert "get_color" not in result["failed_keys"]
    assert result["fresh"]
    assert result["new_namespace"]
    assert result["keys"][-5:] == OWN_KEYS
    assert result["color"] == 0xFF545454


def test_import_without_numpy():
    script = failed_then_imported("sys.modules['numpy'] = None", "del sys.modules['numpy']")
    result = run_fresh(script)
    assert result["failed"]["type"] == "ImportError"
    assert result["failed"]["message"].startswith(NUMPY_IMPORT_FAILED)
    assert result["failed"]["entry"] == INIT_ENTRY
    check_full_second_exec(result)


def test_import_with_an_array_api_that_is_no_capsule():
    script = failed_then_imported(
        "import numpy, types\n"
        "        real = sys.modules.get('numpy._core._multiarray_umath')\n"
        "        fake = types.ModuleType('numpy._core._multiarray_umath')\n"
        "        fake._ARRAY_API = 5\n"
        "        sys.modules['numpy._core._multiarray_umath'] = fake",
        # NumPy 1.x has no module under the new name: the fake simply goes away.
        "sys.modules.pop('numpy._core._multiarray_umath')\n"
        "        if real is not None: sys.modules['numpy._core._multiarray_umath'] = real",
    )
    result = run_fresh(script)
    assert result["failed"]["type"] == "ImportError"
    assert result["failed"]["message"].startswith(NUMPY_IMPORT_FAILED)
    assert result["failed"]["entry"] == INIT_ENTRY
    check_full_second_exec(result)


NUMPY_2 = pytest.mark.skipif(
    not hasattr(__import__("numpy"), "_core"), reason="NumPy 1.x has the old interface name only"
)


@NUMPY_2
def test_interface_found_under_the_old_name_when_the_new_one_is_missing():
    result = run_fresh("""
        import numpy._core._multiarray_umath as interface

        sys.modules["numpy.core._multiarray_umath"] = interface
        sys.modules["numpy._core._multiarray_umath"] = None
        import palimar.tilvex

        report(color=palimar.tilvex.get_color(0))
    """)
    assert result["color"] == 0xFF545454


@NUMPY_2
def test_interface_import_error_other_than_not_found_is_not_retried():
    result = run_fresh("""
        import numpy._core._multiarray_umath as interface


        class Refusing:
            def find_spec(self, name, path=None, target=None):
                if name == "numpy._core._multiarray_umath":
                    raise ImportError("refused")
                return None


        sys.modules["numpy.core._multiarray_umath"] = interface
        del sys.modules["numpy._core._multiarray_umath"]
        sys.meta_path.insert(0, Refusing())
        try:
            import palimar.tilvex
        except ImportError as error:
            report(failed=failure(error))
    """)
    assert result["failed"]["message"].startswith(NUMPY_IMPORT_FAILED)
    assert result["failed"]["entry"] == INIT_ENTRY


TYPE_CHECK_FAILURES = [
    ("dtype", "5", "TypeError", "numpy.dtype is not a type object"),
    ("ufunc", "'ufunc'", "TypeError", "numpy.ufunc is not a type object"),
    ("ndarray", "float", "ValueError", SIZE_CHANGED.format("numpy.ndarray", 96, 24)),
    # A type with items counts at least 8 bytes for them: tuple is 24 + 8.
    ("broadcast", "tuple", "ValueError", SIZE_CHANGED.format("numpy.broadcast", 304, 32)),
    ("generic", "None", "TypeError", "numpy.generic is not a type object"),
]


@pytest.mark.parametrize(
    ("attribute", "replacement", "error", "message"),
    TYPE_CHECK_FAILURES,
    ids=[case[0] for case in TYPE_CHECK_FAILURES],
)
def test_type_check_failure(attribute, replacement, error, message):
    script = failed_then_imported(
        f"import numpy; real = numpy.{attribute}; numpy.{attribute} = {replacement}",
        f"numpy.{attribute} = real",
    )
    result = run_fresh(script)
    assert result["failed"] == {"type": error, "message": message, "entry": INIT_ENTRY}
    check_full_second_exec(result)


def test_missing_numpy_type():
    script = failed_then_imported(
        "import numpy; real = numpy.flatiter; del numpy.flatiter",
        "numpy.flatiter = real",
    )
    result = run_fresh(script)
    assert result["failed"]["type"] == "AttributeError"
    assert "flatiter" in result["failed"]["message"]
    # NumPy's own module __getattr__ raised it, inside the module's entry.
    file_name, function_name, _ = result["failed"]["entry"]
    assert file_name.endswith("numpy/__init__.py")
    assert function_name == "__getattr__"
    assert result["failed_entries"][-2] == INIT_ENTRY
    check_full_second_exec(result)


# A type of 24 bytes where NumPy's abstract scalar types have a bare object header of 16.
GROWN = "type('Grown', (), {'__slots__': ('extra',)})"


def test_grown_scalar_type_warning_turned_into_an_error():
    script = failed_then_imported(
        f"import numpy; real = numpy.integer; numpy.integer = {GROWN}",
        "numpy.integer = real",
    )
    result = run_fresh(script, options=("-W", "error::RuntimeWarning"))
    assert result["failed"] == {
        "type": "RuntimeWarning",
        "message": SIZE_CHANGED.format("numpy.integer", 16, 24),
        "entry": INIT_ENTRY,
    }
    check_full_second_exec(result)


def test_grown_scalar_type_only_warns():
    result = run_fresh(f"""
        import warnings

        import numpy

        numpy.generic = {GROWN}
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import palimar.tilvex
        report(
            warnings=[[w.category.__name__, str(w.message)] for w in caught],
            color=palimar.tilvex.get_color(0),
        )
    """)
    assert result["warnings"] == [["RuntimeWarning", SIZE_CHANGED.format("numpy.generic", 16, 24)]]
    assert result["color"] == 0xFF545454


def test_grown_type_accepted_silently_where_the_table_says_so():
    script = """
        import numpy

        numpy.ufunc = type("Wide", (), {"__slots__": tuple(f"s{k}" for k in range(40))})
        assert numpy.ufunc.__basicsize__ > 232
        import palimar.tilvex

        report(color=palimar.tilvex.get_color(0))
    """
    result = run_fresh(script, options=("-W", "error::RuntimeWarning"))
    assert result["color"] == 0xFF545454


# The sizes the type checks expect: those of the structures in the headers of the build, the
# interpreter's heap type growing from 3.12 to 3.13.
SCALAR_TYPES = [
    "generic",
    "number",
    "integer",
    "signedinteger",
    "unsignedinteger",
    "inexact",
    "floating",
    "complexfloating",
    "flexible",
    "character",
]
EXPECTED_SIZES = {
    "builtins.type": {(3, 12): 920, (3, 13): 928}[sys.version_info[:2]],
    "numpy.dtype": 32,
    "numpy.flatiter": 2632,
    "numpy.broadcast": 304,
    "numpy.ndarray": 96,
    **{f"numpy.{name}": 16 for name in SCALAR_TYPES},
    "numpy.ufunc": 232,
}


def test_expected_size_of_every_checked_type():
    # Each type in turn is replaced by one of 16 bytes, or by one of 24 where 16 are expected
    # (a warning then, made an error), so that each check names the size that it expects.
    result = run_fresh(f"""
        import builtins
        import warnings

        import numpy

        real_type = type


        class Small:
            __slots__ = ()

            # Calls of type() still answer while it stands in for the real one.
            def __new__(cls, *arguments):
                return real_type(*arguments)


        Grown = real_type("Grown", (), {{"__slots__": ("extra",)}})
        found = {{}}
        for qualified, expected in {EXPECTED_SIZES!r}.items():
            module_name, name = qualified.split(".")
            module = builtins if module_name == "builtins" else numpy
            real = getattr(module, name)
            setattr(module, name, Small if expected > 16 else Grown)
            try:
                with warnings.catch_warnings():
                    warnings.simplefilter("error", RuntimeWarning)
                    import palimar.tilvex
            except (ValueError, RuntimeWarning) as error:
                found[qualified] = [real_type(error).__name__, str(error)]
            finally:
                setattr(module, name, real)
        import palimar.tilvex

        report(found=found, color=palimar.tilvex.get_color(0))
    """)
    assert result["found"] == {
        name: ["ValueError", SIZE_CHANGED.format(name, size, 16)]
        if size > 16
        else ["RuntimeWarning", SIZE_CHANGED.format(name, size, 24)]
        for name, size in EXPECTED_SIZES.items()
    }
    assert result["color"] == 0xFF545454


def test_no_warning_on_the_python_it_was_built_for():
    # The interpreter loads only a module file tagged for its own version.
    major, minor = sys.version_info[:2]
    assert Path(tilvex.__file__).name.startswith(f"tilvex.cpython-{major}{minor}-")
    result = run_fresh("""
        import warnings

        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            import palimar.tilvex
        report(
            warnings=[[w.category.__name__, str(w.message)] for w in caught],
            color=palimar.tilvex.get_color(0),
        )
    """)
    assert result == {"warnings": [], "color": 0xFF545454}
    script = """
        import palimar.tilvex

        report(color=palimar.tilvex.get_color(0))
    """
    result = run_fresh(script, options=("-W", "error"))
    assert result["color"] == 0xFF545454


# ---------------------------------------------------------------------------------------------
# Loading under another name


LOAD_UNDER = """
    import importlib.machinery
    import importlib.util

    name = sys.argv[2]
    existing = object()
    if sys.argv[3] == "existing":
        sys.modules["palimar.tilvex"] = existing
    loader = importlib.machinery.ExtensionFileLoader(name, sys.argv[1])
    spec = importlib.util.spec_from_file_location(name, sys.argv[1], loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    entry = sys.modules.get("palimar.tilvex")
    report(
        name=module.__name__,
        registered=entry is module,
        kept=entry is existing,
        function_module=module.get_color.__module__,
        color=module.get_color(0),
        keys=list(vars(module))[-5:],
    )
"""


@pytest.mark.parametrize("name", ["tilvex", "elsewhere.tilvex"])
def test_loaded_under_another_name_registers_palimar_tilvex(name):
    result = run_fresh(LOAD_UNDER, name, "none")
    assert result["name"] == name
    assert result["registered"]
    assert result["function_module"] == "palimar.tilvex"
    assert result["color"] == 0xFF545454
    assert result["keys"] == OWN_KEYS


@pytest.mark.parametrize("name", ["tilvex", "elsewhere.tilvex"])
def test_loaded_under_another_name_leaves_an_existing_entry(name):
    result = run_fresh(LOAD_UNDER, name, "existing")
    assert result["name"] == name
    assert result["kept"]
    assert result["color"] == 0xFF545454


# ---------------------------------------------------------------------------------------------
# The module's file


def test_exported_symbols():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    listing = subprocess.run(
        [nm, "-D", "--defined-only", tilvex.__file__],
        capture_output=True,
        text=True,
        check=True,
    ).stdout
    symbols = [line.split()[-1] for line in listing.splitlines() if line.strip()]
    assert symbols == ["PyInit_tilvex"]
