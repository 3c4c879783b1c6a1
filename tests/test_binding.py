"""Call binding, scalar argument conversion and traceback entries."""

import ctypes
import sys
import warnings
from decimal import Decimal
from fractions import Fraction

import numpy as np
import pytest

import palimar.tilvex as tilvex

BINDING_LINE = {"get_color": 73, "blit": 77, "render_tile": 105}
PARAMETERS = {
    "get_color": ("index",),
    "blit": ("source", "destination", "coordinate"),
    "render_tile": ("rom", "address", "colors", "destination"),
}


def traceback_entries(error):
    """The traceback entries of an exception, outermost first: (file name, function, line)."""
    entries = []
    entry = error.__traceback__
    while entry is not None:
        code = entry.tb_frame.f_code
        entries.append((code.co_filename, code.co_name, entry.tb_lineno))
        entry = entry.tb_next
    return entries


def last_entry(error):
    """The innermost traceback entry of an exception: (file name, function name, line)."""
    entries = traceback_entries(error)
    assert entries, "the exception carries no traceback"
    return entries[-1]


class UserCodeError(Exception):
    """Raised by Python code that the module runs during a call (__eq__, __index__, ...)."""


def module_entry(error):
    """The module's entry: the innermost one, or the one just outside the user code that raised
    the error (whose own frame is then the innermost)."""
    entries = traceback_entries(error)
    if isinstance(error, UserCodeError):
        assert entries[-1][0] == __file__
        entries.pop()
    assert entries, "the exception carries no entry of the module's"
    return entries[-1]


def ident(value):
    """A test id for a parameter: its repr, unless that shows an address."""
    if isinstance(value, type):
        return value.__name__
    text = repr(value)
    return type(value).__name__ if " at 0x" in text else text


def entry_of(function_name, line):
    return "ext/tilvex", f"palimar.tilvex.{function_name}", line


# Small pictures and tile data: 8x8 pixels and a ROM with a few zero bytes in it.
SOURCE = np.arange(1, 65, dtype=np.uint32).reshape(8, 8)
ROM = bytes((37 * k + 11) % 256 if k % 5 else 0 for k in range(64))
COLORS = bytes([0x01, 0x16, 0x30])


def canvas():
    return np.zeros((8, 8), dtype=np.uint32)


def drawn(address, rom=ROM, colors=COLORS):
    """The picture that render_tile draws with these arguments."""
    destination = canvas()
    assert tilvex.render_tile(rom, address, colors, destination) is None
    return destination.tolist()


def placed(coordinate):
    """The picture that blit leaves when it copies SOURCE to an empty picture at coordinate."""
    destination = canvas()
    assert tilvex.blit(SOURCE, destination, coordinate) is None
    return destination.tolist()


# Calling through the vectorcall convention directly, with a tuple of keyword names of our own.
_VECTORCALL = ctypes.PYFUNCTYPE(
    ctypes.py_object,
    ctypes.py_object,
    ctypes.POINTER(ctypes.py_object),
    ctypes.c_size_t,
    ctypes.py_object,
)(("PyObject_Vectorcall", ctypes.pythonapi))
_ARGUMENTS_OFFSET = 1 << (8 * ctypes.sizeof(ctypes.c_size_t) - 1)


def vectorcall(function, positional, keywords=None, names=None, offset=False):
    """function(*positional, **keywords) as a vectorcall; names replaces the keyword names."""
    keywords = {} if keywords is None else keywords
    values = [*positional, *keywords.values()]
    names = tuple(keywords) if names is None else names
    # With the offset flag the callee may use the slot before the first argument.
    storage = (ctypes.py_object * (len(values) + 1))(None, *values)
    address = ctypes.addressof(storage) + ctypes.sizeof(ctypes.py_object)
    first = ctypes.cast(address, ctypes.POINTER(ctypes.py_object))
    count = len(positional) | (_ARGUMENTS_OFFSET if offset else 0)
    return _VECTORCALL(function, first, count, names)


# ---------------------------------------------------------------------------------------------
# Binding


A = object()  # any argument: binding fails before arguments are looked at


def call_with(name, positional_count, keyword_names):
    positional = (A,) * positional_count
    keywords = {key: A for key in keyword_names}
    return name, positional, keywords


def takes(name, given):
    count = len(PARAMETERS[name])
    plural = "" if count == 1 else "s"
    return f"{name}() takes exactly {count} positional argument{plural} ({given} given)"


def multiple(name, keyword):
    return f"{name}() got multiple values for keyword argument '{keyword}'"


def unexpected(name, keyword):
    return f"{name}() got an unexpected keyword argument '{keyword}'"


BINDING_FAILURES = [
    # get_color(index)
    (call_with("get_color", 0, ()), takes("get_color", 0)),
    (call_with("get_color", 2, ()), takes("get_color", 2)),
    (call_with("get_color", 3, ()), takes("get_color", 3)),
    (call_with("get_color", 2, ("index",)), takes("get_color", 2)),
    (call_with("get_color", 1, ("index",)), multiple("get_color", "index")),
    (call_with("get_color", 0, ("idx",)), unexpected("get_color", "idx")),
    (call_with("get_color", 1, ("idx",)), unexpected("get_color", "idx")),
    (call_with("get_color", 0, ("Index",)), unexpected("get_color", "Index")),
    (call_with("get_color", 0, ("idx", "index")), unexpected("get_color", "idx")),
    (call_with("get_color", 0, ("index", "idx")), unexpected("get_color", "idx")),
    (call_with("get_color", 1, ("idx", "index")), unexpected("get_color", "idx")),
    (call_with("get_color", 1, ("index", "idx")), multiple("get_color", "index")),
    # blit(source, destination, coordinate)
    (call_with("blit", 0, ()), takes("blit", 0)),
    (call_with("blit", 1, ()), takes("blit", 1)),
    (call_with("blit", 2, ()), takes("blit", 2)),
    (call_with("blit", 4, ()), takes("blit", 4)),
    (call_with("blit", 0, ("source", "destination")), takes("blit", 2)),
    (call_with("blit", 0, ("destination", "coordinate")), takes("blit", 0)),
    (call_with("blit", 0, ("source", "coordinate")), takes("blit", 1)),
    (call_with("blit", 0, ("coordinate",)), takes("blit", 0)),
    (call_with("blit", 1, ("destination",)), takes("blit", 2)),
    (call_with("blit", 4, ("source",)), takes("blit", 4)),
    (call_with("blit", 3, ("source",)), multiple("blit", "source")),
    (call_with("blit", 1, ("source",)), multiple("blit", "source")),
    (call_with("blit", 2, ("source",)), multiple("blit", "source")),
    (call_with("blit", 2, ("coordinate", "destination")), multiple("blit", "destination")),
    (call_with("blit", 2, ("destination", "coordinate")), multiple("blit", "destination")),
    (call_with("blit", 3, ("scale",)), unexpected("blit", "scale")),
    (
        call_with("blit", 0, ("coordinate", "source", "destination", "extra")),
        unexpected("blit", "extra"),
    ),
    (call_with("blit", 3, ("zz", "source")), unexpected("blit", "zz")),
    (call_with("blit", 1, ("source", "zz")), multiple("blit", "source")),
    # render_tile(rom, address, colors, destination)
    (call_with("render_tile", 0, ()), takes("render_tile", 0)),
    (call_with("render_tile", 3, ()), takes("render_tile", 3)),
    (call_with("render_tile", 5, ()), takes("render_tile", 5)),
    (call_with("render_tile", 0, ("rom", "address", "colors")), takes("render_tile", 3)),
    (call_with("render_tile", 0, ("address", "colors", "destination")), takes("render_tile", 0)),
    (call_with("render_tile", 0, ("rom", "colors", "destination")), takes("render_tile", 1)),
    (call_with("render_tile", 0, ("rom", "address", "destination")), takes("render_tile", 2)),
    (call_with("render_tile", 2, ("destination",)), takes("render_tile", 2)),
    (call_with("render_tile", 5, ("rom",)), takes("render_tile", 5)),
    (
        call_with("render_tile", 1, ("rom", "address", "colors", "destination")),
        multiple("render_tile", "rom"),
    ),
    (call_with("render_tile", 4, ("destination",)), multiple("render_tile", "destination")),
    (call_with("render_tile", 4, ("palette",)), unexpected("render_tile", "palette")),
    (
        call_with("render_tile", 0, ("rom", "adress", "colors", "destination")),
        unexpected("render_tile", "adress"),
    ),
]


def describe(case):
    (name, positional, keywords), _ = case
    return f"{name}-{len(positional)}-" + ",".join(keywords)


@pytest.mark.parametrize(("call", "message"), BINDING_FAILURES, ids=map(describe, BINDING_FAILURES))
def test_binding_failure(call, message):
    name, positional, keywords = call
    with pytest.raises(TypeError) as caught:
        getattr(tilvex, name)(*positional, **keywords)
    assert str(caught.value) == message
    assert module_entry(caught.value) == entry_of(name, BINDING_LINE[name])


@pytest.mark.parametrize(("call", "message"), BINDING_FAILURES, ids=map(describe, BINDING_FAILURES))
def test_binding_failure_through_vectorcall(call, message):
    name, positional, keywords = call
    with pytest.raises(TypeError) as caught:
        vectorcall(getattr(tilvex, name), positional, keywords)
    assert str(caught.value) == message
    assert module_entry(caught.value) == entry_of(name, BINDING_LINE[name])


@pytest.mark.parametrize("name", PARAMETERS)
def test_empty_keyword_dictionary_binds_like_no_keywords(name):
    with pytest.raises(TypeError) as caught:
        getattr(tilvex, name)(**{})
    assert str(caught.value) == takes(name, 0)
    assert module_entry(caught.value) == entry_of(name, BINDING_LINE[name])


@pytest.mark.parametrize("name", PARAMETERS)
def test_keyword_dictionary_with_a_key_that_is_no_string(name):
    with pytest.raises(TypeError) as caught:
        getattr(tilvex, name)(**{PARAMETERS[name][0]: A, 1: A})
    assert str(caught.value) == "keywords must be strings"
    # Refused by the interpreter before the binding runs: no entry of the module's.
    assert last_entry(caught.value)[0] != "ext/tilvex"


@pytest.mark.parametrize("name", PARAMETERS)
@pytest.mark.parametrize("given", [0, 1])
def test_keyword_names_that_are_no_strings(name, given):
    function = getattr(tilvex, name)
    with pytest.raises(TypeError) as caught:
        vectorcall(function, (A,) * given, names=(1,), keywords={"ignored": A})
    assert str(caught.value) == f"{name}() keywords must be strings"
    assert module_entry(caught.value) == entry_of(name, BINDING_LINE[name])


def test_keyword_names_that_are_no_strings_after_a_valid_one():
    with pytest.raises(TypeError) as caught:
        vectorcall(tilvex.blit, (), names=("coordinate", b"source"), keywords={"a": A, "b": A})
    assert str(caught.value) == "blit() keywords must be strings"
    assert module_entry(caught.value) == entry_of("blit", 77)


def test_keyword_names_naming_one_parameter_twice():
    with pytest.raises(TypeError) as caught:
        vectorcall(tilvex.get_color, (), names=("index", "index"), keywords={"a": 1, "b": 2})
    assert module_entry(caught.value) == entry_of("get_color", 73)


# Successful calls, bound in every way the Part allows.


def valid_arguments(name):
    """Fresh arguments for a successful call of the named function."""
    if name == "get_color":
        return [22]
    if name == "blit":
        return [SOURCE, canvas(), (1, -2)]
    return [ROM, 3, COLORS, canvas()]


def effect(name, arguments, result):
    """What a call did: get_color's result, or the picture written by the other two."""
    if name == "get_color":
        return result
    assert result is None
    destination = arguments[PARAMETERS[name].index("destination")]
    return destination.tolist()


def expected_effect(name):
    arguments = valid_arguments(name)
    return effect(name, arguments, getattr(tilvex, name)(*arguments))


class Name(str):
    """A keyword name of a subclass of str, with str's own comparison."""


class Alias(str):
    """A keyword name whose own __eq__ makes it equal to the parameter it stands for."""

    def __new__(cls, target):
        alias = super().__new__(cls, "alias_of_" + target)
        alias.target = target
        return alias

    def __eq__(self, other):
        return other == self.target

    __hash__ = str.__hash__


def built_at_run_time(text):
    made = "".join(list(text))
    assert made == text
    assert made is not sys.intern(text)
    return made


NAME_MAKERS = {
    "interned": sys.intern,
    "built at run time": built_at_run_time,
    "str subclass": Name,
    "str subclass with __eq__": Alias,
}


def keyword_splits(name):
    count = len(PARAMETERS[name])
    for positional in range(count + 1):
        yield name, positional, False
        if count - positional > 1:
            yield name, positional, True


SPLITS = [split for name in PARAMETERS for split in keyword_splits(name)]


@pytest.mark.parametrize("maker", NAME_MAKERS)
@pytest.mark.parametrize(
    ("name", "positional", "reverse"),
    SPLITS,
    ids=[f"{n}-{p}{'-reversed' if r else ''}" for n, p, r in SPLITS],
)
def test_keywords_bind_like_positions(name, positional, reverse, maker):
    function = getattr(tilvex, name)
    make_name = NAME_MAKERS[maker]
    for through_vectorcall in (False, True):
        arguments = valid_arguments(name)
        keywords = {
            make_name(parameter): value
            for parameter, value in zip(
                PARAMETERS[name][positional:], arguments[positional:], strict=True
            )
        }
        if reverse:
            keywords = dict(reversed(keywords.items()))
        if through_vectorcall:
            result = vectorcall(function, arguments[:positional], keywords)
        else:
            result = function(*arguments[:positional], **keywords)
        assert effect(name, arguments, result) == expected_effect(name)


def test_keyword_names_are_interned_like_the_parameters():
    assert tilvex.get_color.__code__.co_varnames[0] is sys.intern("index")
    assert tilvex.get_color(index=22) == tilvex.get_color(22)


@pytest.mark.parametrize("name", PARAMETERS)
def test_positional_call_with_an_empty_tuple_of_keyword_names(name):
    arguments = valid_arguments(name)
    result = vectorcall(getattr(tilvex, name), arguments, names=())
    assert effect(name, arguments, result) == expected_effect(name)


@pytest.mark.parametrize("name", PARAMETERS)
def test_offset_flag_is_masked_out_of_the_count(name):
    arguments = valid_arguments(name)
    result = vectorcall(getattr(tilvex, name), arguments, offset=True)
    assert effect(name, arguments, result) == expected_effect(name)


@pytest.mark.parametrize("maker", ["built at run time", "str subclass"])
def test_keyword_matched_by_value_can_repeat_a_positional(maker):
    keyword = NAME_MAKERS[maker]("index")
    with pytest.raises(TypeError) as caught:
        tilvex.get_color(1, **{keyword: 1})
    assert str(caught.value) == multiple("get_color", "index")
    assert module_entry(caught.value) == entry_of("get_color", 73)


def test_keyword_built_at_run_time_that_matches_nothing():
    keyword = built_at_run_time("colour")
    with pytest.raises(TypeError) as caught:
        tilvex.get_color(**{keyword: 1})
    assert str(caught.value) == unexpected("get_color", "colour")


class Never(str):
    """A keyword name whose __eq__ matches nothing, not even its own text."""

    def __eq__(self, other):
        return False

    __hash__ = str.__hash__


def test_str_subclass_is_compared_with_its_own_eq():
    with pytest.raises(TypeError) as caught:
        tilvex.get_color(**{Never("index"): 5})
    assert str(caught.value) == unexpected("get_color", "index")
    assert module_entry(caught.value) == entry_of("get_color", 73)


def test_alias_repeating_a_positional():
    with pytest.raises(TypeError) as caught:
        tilvex.blit(A, **{Alias("source"): A})
    assert str(caught.value) == multiple("blit", "alias_of_source")


class Recorder(str):
    """A keyword name that matches nothing and records what it was compared with."""

    def __new__(cls, text):
        recorder = super().__new__(cls, text)
        recorder.compared = []
        return recorder

    def __eq__(self, other):
        self.compared.append(str(other))
        return False

    __hash__ = str.__hash__


def test_str_subclass_scans_from_the_first_unbound_parameter_then_the_bound_ones():
    keyword = Recorder("zz")
    with pytest.raises(TypeError) as caught:
        tilvex.render_tile(A, A, **{keyword: A})
    assert str(caught.value) == unexpected("render_tile", "zz")
    assert keyword.compared == ["colors", "destination", "rom", "address"]


class ComparisonFailed(UserCodeError):
    pass


class Raising(str):
    """A keyword name whose __eq__ raises."""

    def __eq__(self, other):
        raise ComparisonFailed(f"cannot compare with {other}")

    __hash__ = str.__hash__


@pytest.mark.parametrize("name", PARAMETERS)
def test_error_of_a_str_subclass_eq_propagates(name):
    with pytest.raises(ComparisonFailed) as caught:
        getattr(tilvex, name)(**{Raising(PARAMETERS[name][0]): A})
    assert str(caught.value) == f"cannot compare with {PARAMETERS[name][0]}"
    assert module_entry(caught.value) == entry_of(name, BINDING_LINE[name])


def test_keyword_matched_before_a_raising_one_is_kept_and_the_error_still_wins():
    with pytest.raises(ComparisonFailed):
        tilvex.get_color(**{"index": 1, Raising("other"): 2})


def test_entry_frame_has_the_module_namespace_as_globals():
    with pytest.raises(TypeError) as caught:
        tilvex.get_color()
    entry = caught.value.__traceback__
    while entry.tb_next is not None:
        entry = entry.tb_next
    assert entry.tb_frame.f_globals is vars(tilvex)


def test_entries_of_repeated_failures_look_alike():
    entries = []
    for _ in range(3):
        with pytest.raises(TypeError) as caught:
            tilvex.blit()
        entries.append(last_entry(caught.value))
    assert entries == [entry_of("blit", 77)] * 3


# ---------------------------------------------------------------------------------------------
# Index conversion: get_color's index


class IntSubclass(int):
    pass


class Indexable:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class IndexFailed(UserCodeError):
    pass


class FailingIndex:
    def __index__(self):
        raise IndexFailed("no index")


@pytest.mark.parametrize(
    ("index", "expected"),
    [
        (5, 5),
        (True, 1),
        (False, 0),
        (IntSubclass(7), 7),
        (np.int64(5), 5),
        (np.int32(63), 63),
        (np.uint8(9), 9),
        (np.int16(40), 40),
        (np.uint64(12), 12),
        (Indexable(22), 22),
    ],
    ids=ident,
)
def test_index_conversion_accepts(index, expected):
    assert tilvex.get_color(index) == tilvex.get_color(expected)
    assert tilvex.get_color(index=index) == tilvex.get_color(expected)


@pytest.mark.parametrize(
    ("index", "error", "message"),
    [
        (1.0, TypeError, "'float' object cannot be interpreted as an integer"),
        (5.0, TypeError, "'float' object cannot be interpreted as an integer"),
        ("3", TypeError, "'str' object cannot be interpreted as an integer"),
        (None, TypeError, "'NoneType' object cannot be interpreted as an integer"),
        (b"3", TypeError, "'bytes' object cannot be interpreted as an integer"),
        (np.float64(1.0), TypeError, "'numpy.float64' object cannot be interpreted as an integer"),
        (2**63, OverflowError, "Python int too large to convert to C ssize_t"),
        (-(2**63) - 1, OverflowError, "Python int too large to convert to C ssize_t"),
        (2**100, OverflowError, "Python int too large to convert to C ssize_t"),
        (IntSubclass(2**63), OverflowError, "Python int too large to convert to C ssize_t"),
        (Indexable(2**63), OverflowError, "Python int too large to convert to C ssize_t"),
        (FailingIndex(), IndexFailed, "no index"),
    ],
    ids=ident,
)
def test_index_conversion_refuses(index, error, message):
    with pytest.raises(error) as caught:
        tilvex.get_color(index)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert module_entry(caught.value) == entry_of("get_color", 74)


# ---------------------------------------------------------------------------------------------
# Integer coercion and the unsigned 16-bit conversion: render_tile's address


class IntLike:
    """An object with __int__ only."""

    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


class Count(int):
    pass


class IntFailed(UserCodeError):
    pass


class FailingInt:
    def __int__(self):
        raise IntFailed("no int")


@pytest.mark.parametrize(
    ("address", "expected"),
    [
        (3, 3),
        (3.9, 3),
        (-0.5, 0),
        (0.0, 0),
        (IntLike(5), 5),
        (IntSubclass(4), 4),
        (True, 1),
        (np.float32(3.7), 3),
        (np.int64(6), 6),
        (np.uint16(2), 2),
        (Decimal("3.9"), 3),
        (Fraction(7, 2), 3),
    ],
    ids=ident,
)
def test_address_conversion_accepts(address, expected):
    assert drawn(address) == drawn(expected)
    assert drawn(expected) != drawn(expected + 1)


def test_address_65535_is_valid():
    tile = ROM[3:19]
    rom = bytes(65535) + tile
    assert drawn(65535, rom=rom) == drawn(0, rom=tile)
    assert drawn(65535.5, rom=rom) == drawn(0, rom=tile)


def bool_warning():
    return (
        "__int__ returned non-int (type bool).  The ability to return an instance of a strict "
        "subclass of int is deprecated, and may be removed in a future version of Python."
    )


def test_int_returning_a_bool_warns_and_gives_its_value():
    with pytest.warns(DeprecationWarning) as warned:
        picture = drawn(IntLike(True))
    assert [str(warning.message) for warning in warned] == [bool_warning()]
    assert picture == drawn(1)


def test_int_returning_an_int_subclass_names_its_type():
    with pytest.warns(DeprecationWarning, match=r"^__int__ returned non-int \(type Count\)\. "):
        picture = drawn(IntLike(Count(2)))
    assert picture == drawn(2)


def test_int_warning_turned_into_an_error():
    destination = canvas()
    with warnings.catch_warnings():
        warnings.simplefilter("error", DeprecationWarning)
        with pytest.raises(DeprecationWarning) as caught:
            tilvex.render_tile(ROM, IntLike(True), COLORS, destination)
    assert str(caught.value) == bool_warning()
    assert module_entry(caught.value) == entry_of("render_tile", 105)
    assert not destination.any()


NOT_INT = "an integer is required"
NEGATIVE = "can't convert negative value to unsigned short"
TOO_LARGE = "value too large to convert to unsigned short"


@pytest.mark.parametrize(
    ("address", "error", "message"),
    [
        ("3", TypeError, NOT_INT),
        (b"3", TypeError, NOT_INT),
        (None, TypeError, NOT_INT),
        (Indexable(3), TypeError, NOT_INT),
        (IntLike(2.5), TypeError, "__int__ returned non-int (type float)"),
        (IntLike("3"), TypeError, "__int__ returned non-int (type str)"),
        (IntLike(None), TypeError, "__int__ returned non-int (type NoneType)"),
        (FailingInt(), IntFailed, "no int"),
        (float("nan"), ValueError, "cannot convert float NaN to integer"),
        (float("inf"), OverflowError, "cannot convert float infinity to integer"),
        (-1, OverflowError, NEGATIVE),
        (-1.5, OverflowError, NEGATIVE),
        (IntLike(-1), OverflowError, NEGATIVE),
        (IntSubclass(-3), OverflowError, NEGATIVE),
        (-(2**64), OverflowError, NEGATIVE),
        (65536, OverflowError, TOO_LARGE),
        (65536.0, OverflowError, TOO_LARGE),
        (IntLike(70000), OverflowError, TOO_LARGE),
        (2**32, OverflowError, TOO_LARGE),
        (2**63, OverflowError, TOO_LARGE),
        (2**64 - 1, OverflowError, TOO_LARGE),
        (2**64, OverflowError, "Python int too large to convert to C unsigned long"),
        (2**100, OverflowError, "Python int too large to convert to C unsigned long"),
    ],
    ids=ident,
)
def test_address_conversion_refuses(address, error, message):
    # colors and destination are wrong too: the address is converted before they are looked at.
    with pytest.raises(error) as caught:
        tilvex.render_tile(ROM, address, "not bytes", "not an array")
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert module_entry(caught.value) == entry_of("render_tile", 105)


# ---------------------------------------------------------------------------------------------
# Byte-string conversion: render_tile's rom and colors


class BytesSubclass(bytes):
    pass


class ByteArraySubclass(bytearray):
    pass


class ExportsOtherBytes(bytearray):
    """A bytearray subclass whose Python-level buffer shows other bytes than its contents."""

    def __buffer__(self, flags):
        return memoryview(b"\xff" * len(self))


BYTE_STRINGS = [bytes, bytearray, BytesSubclass, ByteArraySubclass, ExportsOtherBytes]


@pytest.mark.parametrize("kind", BYTE_STRINGS, ids=lambda kind: kind.__name__)
def test_byte_strings_accepted_as_rom(kind):
    assert drawn(3, rom=kind(ROM)) == drawn(3)


@pytest.mark.parametrize("kind", BYTE_STRINGS, ids=lambda kind: kind.__name__)
def test_byte_strings_accepted_as_colors(kind):
    assert drawn(3, colors=kind(COLORS)) == drawn(3)


def test_empty_byte_strings_pass_the_conversion():
    destination = canvas()
    assert tilvex.render_tile(bytearray(16), 0, b"", destination) is None
    assert tilvex.render_tile(bytes(16), 0, bytearray(), destination) is None


REFUSED_BYTE_STRINGS = [
    ("abc", "expected bytes, str found"),
    (memoryview(ROM), "expected bytes, memoryview found"),
    (None, "expected bytes, NoneType found"),
    (5, "expected bytes, int found"),
    (list(ROM), "expected bytes, list found"),
]


@pytest.mark.parametrize(("rom", "message"), REFUSED_BYTE_STRINGS, ids=ident)
def test_rom_refused(rom, message):
    # The address is wrong too: rom is converted first.
    with pytest.raises(TypeError) as caught:
        tilvex.render_tile(rom, -1, "not bytes", "not an array")
    assert str(caught.value) == message
    assert module_entry(caught.value) == entry_of("render_tile", 105)


@pytest.mark.parametrize(("colors", "message"), REFUSED_BYTE_STRINGS, ids=ident)
def test_colors_refused(colors, message):
    # destination is wrong too: colors is converted before it is tested.
    with pytest.raises(TypeError) as caught:
        tilvex.render_tile(ROM, 3, colors, "not an array")
    assert str(caught.value) == message
    assert module_entry(caught.value) == entry_of("render_tile", 105)


# ---------------------------------------------------------------------------------------------
# Item access by integer index and the 32-bit conversion: blit's coordinate


class Items:
    """A subscriptable object that records the keys it is asked for."""

    def __init__(self, *values):
        self.values = values
        self.keys = []

    def __getitem__(self, key):
        self.keys.append(key)
        return self.values[key]


class ListSubclass(list):
    pass


@pytest.mark.parametrize(
    ("coordinate", "expected"),
    [
        ((1.9, -2.7), (1, -2)),
        ((-0.5, 0.5), (0, 0)),
        ([5, 6, 7], (5, 6)),
        ([1, -3], (1, -3)),
        ({0: 5, 1: 6}, (5, 6)),
        ({1: -1, 0: 2, "other": 9}, (2, -1)),
        ((1, 2, 3), (1, 2)),
        ((True, False), (1, 0)),
        ((IntSubclass(2), IntLike(3)), (2, 3)),
        ((np.int64(2), np.float64(1.5)), (2, 1)),
        ((Decimal("-1.5"), Fraction(5, 2)), (-1, 2)),
        (Items(3, 4), (3, 4)),
        (ListSubclass([2, 5]), (2, 5)),
        (range(3, 5), (3, 4)),
        ((2**31 - 1, 0), (100, 0)),
        ((-(2**31), 0), (-100, 0)),
        ((0, 2**31 - 1), (0, 100)),
        ((0, -(2**31)), (0, -100)),
    ],
    ids=ident,
)
def test_coordinate_accepts(coordinate, expected):
    assert placed(coordinate) == placed(expected)


def test_coordinate_offsets_make_a_difference():
    assert placed((1, -2)) != placed((0, 0))


def test_coordinate_items_are_fetched_by_int_in_order():
    coordinate = Items(1, 2)
    placed(coordinate)
    assert coordinate.keys == [0, 1]
    assert [type(key) for key in coordinate.keys] == [int, int]


def test_coordinate_item_1_is_not_fetched_when_item_0_fails():
    coordinate = Items(2**31, 0)
    with pytest.raises(OverflowError):
        placed(coordinate)
    assert coordinate.keys == [0]


class ItemFailed(UserCodeError):
    pass


class FailingItems:
    def __init__(self, failing):
        self.failing = failing

    def __getitem__(self, key):
        if key == self.failing:
            raise ItemFailed(f"no item {key}")
        return 0


INT_TOO_LARGE = "value too large to convert to int"
LONG_TOO_LARGE = "Python int too large to convert to C long"


@pytest.mark.parametrize(
    ("coordinate", "error", "message", "line"),
    [
        ((float("nan"), 0), ValueError, "cannot convert float NaN to integer", 87),
        ((0, float("nan")), ValueError, "cannot convert float NaN to integer", 88),
        ((float("inf"), 0), OverflowError, "cannot convert float infinity to integer", 87),
        ((5,), IndexError, "tuple index out of range", 88),
        ((), IndexError, "tuple index out of range", 87),
        ([5], IndexError, "list index out of range", 88),
        ([], IndexError, "list index out of range", 87),
        (7, TypeError, "'int' object is not subscriptable", 87),
        (None, TypeError, "'NoneType' object is not subscriptable", 87),
        ({1: 1}, KeyError, "0", 87),
        ({0: 1}, KeyError, "1", 88),
        (FailingItems(0), ItemFailed, "no item 0", 87),
        (FailingItems(1), ItemFailed, "no item 1", 88),
        (("1", 0), TypeError, "an integer is required", 87),
        ((0, None), TypeError, "an integer is required", 88),
        ((Indexable(1), 0), TypeError, "an integer is required", 87),
        ((IntLike(2.5), 0), TypeError, "__int__ returned non-int (type float)", 87),
        ((0, FailingInt()), IntFailed, "no int", 88),
        ((2**31, 0), OverflowError, INT_TOO_LARGE, 87),
        ((0, 2**31), OverflowError, INT_TOO_LARGE, 88),
        ((-(2**31) - 1, 0), OverflowError, INT_TOO_LARGE, 87),
        ((0, -(2**31) - 1), OverflowError, INT_TOO_LARGE, 88),
        ((2.0**31, 0), OverflowError, INT_TOO_LARGE, 87),
        ((IntLike(2**31), 0), OverflowError, INT_TOO_LARGE, 87),
        ((IntSubclass(2**40), 0), OverflowError, INT_TOO_LARGE, 87),
        ((2**64, 0), OverflowError, LONG_TOO_LARGE, 87),
        ((0, -(2**64)), OverflowError, LONG_TOO_LARGE, 88),
    ],
    ids=ident,
)
def test_coordinate_refused(coordinate, error, message, line):
    destination = canvas()
    with pytest.raises(error) as caught:
        tilvex.blit(SOURCE, destination, coordinate)
    assert type(caught.value) is error
    assert str(caught.value) == message
    assert module_entry(caught.value) == entry_of("blit", line)
    assert not destination.any()
