"""The function objects get_color, blit and render_tile."""

import copy
import dis
import gc
import inspect
import pickle
import subprocess
import sys
import types
import weakref

import pytest

import palimar.tilvex as tilvex

NAMES = ["get_color", "blit", "render_tile"]


@pytest.fixture(params=NAMES)
def function(request):
    """Each function object; its name and qualified name are put back afterwards."""
    function = getattr(tilvex, request.param)
    name, qualname = function.__name__, function.__qualname__
    yield function
    function.__name__, function.__qualname__ = name, qualname
    assert function.__name__ == request.param


def test_names(function):
    name = function.__code__.co_name
    assert name in NAMES
    assert function is getattr(tilvex, name)
    assert function.__name__ == name
    assert function.__qualname__ == name
    assert type(function.__name__) is str


class Text(str):
    pass


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__"])
def test_name_settable_to_str(function, attribute):
    other = "__name__" if attribute == "__qualname__" else "__qualname__"
    before = getattr(function, other)
    setattr(function, attribute, "renamed")
    assert getattr(function, attribute) == "renamed"
    assert getattr(function, other) == before
    setattr(function, attribute, Text("again"))
    assert getattr(function, attribute) == "again"
    assert type(getattr(function, attribute)) is Text


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__"])
@pytest.mark.parametrize("value", [None, 5, b"blit", ["blit"]], ids=repr)
def test_name_settable_only_to_str(function, attribute, value):
    before = getattr(function, attribute)
    with pytest.raises(TypeError) as caught:
        setattr(function, attribute, value)
    assert str(caught.value) == f"{attribute} must be set to a string object"
    assert getattr(function, attribute) == before


@pytest.mark.parametrize("attribute", ["__name__", "__qualname__"])
def test_name_cannot_be_deleted(function, attribute):
    with pytest.raises(TypeError) as caught:
        delattr(function, attribute)
    assert str(caught.value) == f"{attribute} must be set to a string object"


def test_repr_shows_the_qualname_and_the_address(function):
    assert repr(function) == f"<function {function.__name__} at {id(function):#x}>"
    function.__qualname__ = "Outer.inner"
    assert repr(function) == f"<function Outer.inner at {id(function):#x}>"


def test_module_and_doc(function):
    assert function.__module__ == "palimar.tilvex"
    assert function.__doc__ is None


def test_code_and_globals(function):
    assert isinstance(function.__code__, types.CodeType)
    assert function.__code__ is function.__code__
    assert function.__globals__ is vars(tilvex)
    assert function.__globals__[function.__name__] is function


def test_no_defaults_and_no_closure(function):
    assert function.__defaults__ is None
    assert function.__kwdefaults__ is None
    assert function.__closure__ is None


def test_annotations_are_an_empty_dict(function):
    annotations = function.__annotations__
    assert type(annotations) is dict
    assert annotations == {}
    assert function.__annotations__ is annotations


def test_annotations_made_on_first_access():
    script = """
import gc
import palimar.tilvex as tilvex

for function in (tilvex.get_color, tilvex.blit, tilvex.render_tile):
    before = [r for r in gc.get_referents(function) if type(r) is dict]
    assert len(before) == 1 and before[0] is vars(tilvex), before
    annotations = function.__annotations__
    after = gc.get_referents(function)
    assert any(r is annotations for r in after)
    assert function.__annotations__ is annotations
print("ok")
"""
    done = subprocess.run(
        [sys.executable, "-P", "-c", script], capture_output=True, text=True, timeout=120
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout == "ok\n"


def test_dict_and_extra_attributes(function):
    assert type(function.__dict__) is dict
    assert "extra" not in function.__dict__
    function.extra = 5
    try:
        assert function.extra == 5
        assert function.__dict__["extra"] == 5
        assert function.__dict__ is function.__dict__
        assert any(r is function.__dict__ for r in gc.get_referents(function))
    finally:
        del function.extra
    assert not hasattr(function, "extra")
    assert "extra" not in function.__dict__


@pytest.mark.parametrize("protocol", range(pickle.HIGHEST_PROTOCOL + 1))
def test_pickled_by_reference(function, protocol):
    data = pickle.dumps(function, protocol)
    assert b"palimar.tilvex" in data
    assert function.__name__.encode() in data
    assert pickle.loads(data) is function


def test_copies_are_the_object_itself(function):
    assert copy.copy(function) is function
    assert copy.deepcopy(function) is function


def test_bound_method_through_an_instance():
    class Owner:
        lookup = tilvex.get_color

        def __index__(self):
            return 22

    owner = Owner()
    method = owner.lookup
    assert isinstance(method, types.MethodType)
    assert method.__func__ is tilvex.get_color
    assert method.__self__ is owner
    assert method() == tilvex.get_color(22)
    assert Owner.lookup is tilvex.get_color
    assert Owner.__dict__["lookup"] is tilvex.get_color


def test_bound_method_passes_the_instance_first(function):
    class Owner:
        method = function

    with pytest.raises(TypeError) as caught:
        Owner().method(*range(len(inspect.signature(function).parameters)))
    count = function.__code__.co_argcount
    given = count + 1
    plural = "" if count == 1 else "s"
    assert str(caught.value) == (
        f"{function.__name__}() takes exactly {count} positional argument{plural} ({given} given)"
    )


def test_weak_references(function):
    reference = weakref.ref(function)
    assert reference() is function
    assert weakref.getweakrefcount(function) >= 1
    proxy = weakref.proxy(function)
    assert proxy.__name__ == function.__name__
    table = weakref.WeakValueDictionary({"function": function})
    assert table["function"] is function


def test_tracked_by_the_collector(function):
    assert gc.is_tracked(function)
    referents = gc.get_referents(function)
    assert any(r is vars(tilvex) for r in referents)
    assert any(r is function.__code__ for r in referents)
    # The namespace refers back to the function: the two form a cycle.
    assert any(r is function for r in gc.get_referents(vars(tilvex)))


def test_not_the_builtin_function_type(function):
    assert not isinstance(function, types.BuiltinFunctionType)
    assert not isinstance(function, types.FunctionType)
    assert callable(function)


CODE = {
    "get_color": (1, ("index",), 73),
    "blit": (
        3,
        (
            "source",
            "destination",
            "coordinate",
            "value",
            "source_height",
            "source_width",
            "destination_height",
            "destination_width",
            "y",
            "x",
            "i_source_start",
            "j_source_start",
            "i_source_stop",
            "j_source_stop",
            "i_source",
            "j_source",
            "i_destination",
            "j_destination",
        ),
        77,
    ),
    "render_tile": (
        4,
        (
            "rom",
            "address",
            "colors",
            "destination",
            "x",
            "y",
            "lower_value",
            "higher_value",
            "lower_bit",
            "higher_bit",
            "color_index",
            "color",
            "rgb",
        ),
        105,
    ),
}
LOCALS = {"get_color": 1, "blit": 18, "render_tile": 13}


@pytest.mark.parametrize("name", NAMES)
def test_code_object(name):
    code = getattr(tilvex, name).__code__
    argcount, varnames, firstlineno = CODE[name]
    assert code.co_argcount == argcount
    assert code.co_nlocals == LOCALS[name] == len(varnames)
    assert code.co_varnames == varnames
    assert code.co_firstlineno == firstlineno
    assert code.co_name == name
    assert code.co_qualname == name
    assert code.co_filename == "ext/tilvex"
    assert code.co_posonlyargcount == 0
    assert code.co_kwonlyargcount == 0
    assert code.co_flags == 3 == inspect.CO_OPTIMIZED | inspect.CO_NEWLOCALS
    assert code.co_consts == ()
    assert code.co_names == ()


@pytest.mark.parametrize("name", NAMES)
def test_code_object_only_raises_when_run(name):
    # The opcodes come from the headers of the build: numbers of another Python would read
    # as other instructions here.
    code = getattr(tilvex, name).__code__
    instructions = [(op.opname, op.arg) for op in dis.get_instructions(code)]
    assert instructions == [("RESUME", 0), ("LOAD_ASSERTION_ERROR", None), ("RAISE_VARARGS", 1)]
    assert list(code.co_lines()) == [(0, 6, code.co_firstlineno)]
    assert set(code.co_positions()) == {(code.co_firstlineno, code.co_firstlineno, None, None)}
    function = types.FunctionType(code, {})
    with pytest.raises(AssertionError):
        function(*range(code.co_argcount))


SIGNATURES = {
    "get_color": "(index)",
    "blit": "(source, destination, coordinate)",
    "render_tile": "(rom, address, colors, destination)",
}


@pytest.mark.parametrize("name", NAMES)
def test_signature(name):
    signature = inspect.signature(getattr(tilvex, name))
    assert str(signature) == SIGNATURES[name]
    for parameter in signature.parameters.values():
        assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD
        assert parameter.default is inspect.Parameter.empty
        assert parameter.annotation is inspect.Parameter.empty
    assert signature.return_annotation is inspect.Signature.empty
