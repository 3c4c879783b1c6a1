"""The compiled helpers of the metasprite import beside its search: a picture's distinct pixel
words and every pixel through their table (palimar._sprites.distinct_words, words_through)
against the same in plain Python, and the refusals of the three functions' buffers."""

from array import array

import numpy as np
import pytest

from palimar import _sprites


@pytest.mark.parametrize("distinct", [1, 3, 40, 5_000])
def test_words_are_named_as_plain_python_names_them(distinct):
    rng = np.random.default_rng(distinct)
    palette = rng.integers(0, 2**32, distinct, dtype=np.uint64).astype(np.uint32)
    words = array("I", palette[rng.integers(0, distinct, 20_000)].tolist())
    expected = tuple(dict.fromkeys(words))
    assert _sprites.distinct_words(words) == expected
    table = {word: k % 256 for k, word in enumerate(expected)}
    through = _sprites.words_through(words, array("I", table), bytes(table.values()))
    assert through == bytes(table[w] for w in words)
    del table[expected[-1]]
    assert _sprites.words_through(words, array("I", table), bytes(table.values())) is None


_XS, _YS = array("H", [0, 0, 1]), array("H", [0, 1, 0])
REFUSALS = {
    "grid_costs, choices not in fours": (
        _sprites.grid_costs,
        (_XS, _YS, b"\0\0\0", 8, array("H", [1, 0, 0])),
        (ValueError, "not fours"),
    ),
    "grid_costs, a height of 17": (
        _sprites.grid_costs,
        (_XS, _YS, b"\0\0\0", 17, array("H", [1, 0, 0, 0])),
        (ValueError, "height is 17"),
    ),
    "grid_costs, pixels out of order": (
        _sprites.grid_costs,
        (array("H", [1, 0]), array("H", [0, 0]), b"\0\0", 8, array("H", [1, 0, 0, 0])),
        (ValueError, "not by column, then row"),
    ),
    "grid_costs, too few arguments": (
        _sprites.grid_costs,
        (_XS, _YS, b"\0\0\0", 8),
        (TypeError, "takes 5 positional arguments"),
    ),
    "distinct_words, odd bytes": (
        _sprites.distinct_words,
        (b"\0\0\0\0\0",),
        (ValueError, "pixels is 5 bytes"),
    ),
    "words_through, keys and values apart": (
        _sprites.words_through,
        (array("I", [1]), array("I", [1, 2]), b"\0"),
        (ValueError, "keys and values differ in length"),
    ),
}


@pytest.mark.parametrize(("function", "arguments", "refusal"), REFUSALS.values(), ids=REFUSALS)
def test_the_compiled_helpers_refuse_what_is_not_a_picture(function, arguments, refusal):
    with pytest.raises(refusal[0], match=refusal[1]):
        function(*arguments)


def test_grid_costs_of_no_pixels_are_nothing():
    assert _sprites.grid_costs(array("H"), array("H"), b"", 16, array("H", [1, 0, 0, 0])) == [0]
