"""The pixel-format check against tests/format_model.py.

A view with the format string under test, 4-byte items and two dimensions is passed to
`blit` as its source, so the check decides alone whether the call goes through; the module
must accept exactly the strings that the model accepts and refuse the others with the
model's message. The strings come from hypothesis (tokens of the format language, records
nested around the element, raw bytes) and from the corpus of the format fuzzer, fuzz/corpus
and, after a fuzzing run, the directory that PALIMAR_FORMAT_CORPUS names.
"""

import os
import re
from pathlib import Path

import format_model
import numpy as np
import pytest
from accounting import count, shaped
from exporters import ViewSpec
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases

import palimar.tilvex as tilvex

MEMORY = np.zeros((2, 2), np.uint32)
DESTINATION = np.zeros((2, 2), np.uint32)
OFFSET = re.compile(r"Buffer dtype mismatch; next field is at offset (\d+) but 0 expected")


def module_verdict(format):
    """None if blit takes a view of this format, else the message of its ValueError."""
    source = shaped((2, 2), spec=ViewSpec(MEMORY, format=format))
    try:
        tilvex.blit(source, DESTINATION, (0, 0))
    except ValueError as error:
        return str(error)
    finally:
        source.check_balanced()
    return None


def comparable(message):
    """An offset past what a signed 64-bit number holds has no exact text to compare."""
    if message is not None:
        found = OFFSET.fullmatch(message)
        if found and int(found.group(1)) >= 2**63 - 1:
            return "offset beyond 2^63"
    return message


def verdicts(format):
    """(module, model, whether they agree) for one format string."""
    expected = format_model.judge(format)
    real = module_verdict(format)
    if comparable(expected) == "offset beyond 2^63":
        agree = real is not None and real.startswith("Buffer dtype mismatch; next field is at")
    else:
        agree = real == expected
    return real, expected, agree


def check(format):
    real, expected, agree = verdicts(format)
    if not agree:
        count("format mismatches")
    assert agree, (format, real, expected)
    count("format cases")
    count("format accepted" if expected is None else "format refused")


TOKENS = [
    b"I", b"L", b"B", b"i", b"H", b"?", b"Q", b"l", b"q", b"f", b"d", b"g", b"O", b"s",
    b"p", b"c", b"b", b"h", b"e", b"n", b"x", b"T{", b"}", b"T", b"{", b":", b":v:",
    b":a b}:", b"(", b")", b",", b"0", b"1", b"2", b"4", b"12", b"@", b"=", b"<", b"^",
    b">", b"!", b" ", b"\t", b"\n", b"\r", b"\v", b"Zf", b"Zd", b"Zg", b"Z", b"Zx", b"()",
    b"( )", b"(1)", b"(2,3)", b"(1,)", b"(\t1 ,\f2)", b"(1 2)", b"99999999999999999999",
    b"\xe9", b"\x00",
]  # fmt: skip
MODES = st.sampled_from([b"", b"", b"@", b"=", b"<", b"^", b"^=", b" "])
ELEMENTS = st.sampled_from([b"I", b"I", b"=I", b"<L", b"^I", b"L", b"1I", b"2I", b"B", b"i"])
AROUND = st.sampled_from([b"", b"", b":name:", b" ", b"x", b"3x", b"0I", b"0T{I}", b"()", b"@"])
COUNTS = st.sampled_from([b"", b"", b"1", b"0", b"2", b"01"])


def records(inner):
    return st.tuples(COUNTS, AROUND, inner, AROUND).map(
        lambda parts: parts[0] + b"T{" + parts[1] + parts[2] + parts[3] + b"}"
    )


NEAR_ELEMENTS = st.tuples(
    MODES, AROUND, st.recursive(ELEMENTS, records, max_leaves=4), AROUND, AROUND
).map(b"".join)
# Records nested more deeply than the check keeps repeated records in place, most of them
# repeated: the element inside, padding around it and between them.
REPEAT_CHOICES = [b"2", b"2", b"3", b"", b"0", b"1"]
AROUND_CHOICES = [b"", b"", b"", b"x", b":n:", b"=", b"I"]


def deep_records(layers, inner):
    opened = b"".join(count + b"T{" + before for count, before, _ in layers)
    closed = b"".join(after + b"}" for _, _, after in reversed(layers))
    return opened + inner + closed


def layers_of(data):
    """Layers (repeat, before, after) from three bytes each: one choice for all the layers
    keeps a case cheap to generate."""
    return [
        (REPEAT_CHOICES[a % 6], AROUND_CHOICES[b % 7], AROUND_CHOICES[c % 7])
        for a, b, c in zip(data[0::3], data[1::3], data[2::3], strict=True)
    ]


DEEP_NEAR_ELEMENTS = st.builds(
    lambda layers, inner, after: deep_records(layers, inner) + after,
    st.integers(17, 48).flatmap(lambda n: st.binary(min_size=3 * n, max_size=3 * n)).map(layers_of),
    st.sampled_from([b"", b"I", b"x", b"=xI", b"2x"]),
    st.sampled_from([b"", b"I", b"=I", b"}"]),
)
FORMATS = st.one_of(
    NEAR_ELEMENTS,
    DEEP_NEAR_ELEMENTS,
    st.lists(st.sampled_from(TOKENS), max_size=10).map(b"".join),
    st.lists(st.one_of(st.sampled_from(TOKENS), NEAR_ELEMENTS), max_size=4).map(b"".join),
    st.binary(max_size=10),
)


@cases
@given(FORMATS)
def test_format_check_matches_model(format):
    check(format)


@pytest.mark.parametrize(
    "format",
    [
        b"T{" * 64 + b"I" + b"}" * 64,
        b"T{" * 65 + b"I" + b"}" * 65,
        b"0" + b"T{" * 65 + b"}" * 65 + b"I",
        b"=" * 10_000 + b"I",
        b"I" + b" " * 10_000,
        b":" + b"n" * 10_000 + b":I",
        b"T{" * 64 + b"x" * 1000 + b"}" * 64 + b"I",
        b"99999999999999999999T{x}I",
        b"99999999999999999999x=I",
        b"3T{x}=I",
        b"18446744073709551615I",
    ],
    ids=lambda format: format[:12].decode("latin-1") + f"..({len(format)})",
)
def test_long_and_deep_formats(format):
    check(format)


# A repeat count, a letter or a mode waits to be judged when "T" comes without "{"; the
# missing brace is refused as soon as it is read, like ">" or a "Z" without its letter.
@pytest.mark.parametrize("format", [b"BT", b"2IT", b"iTx", b"=xIT", b"BT:"])
def test_missing_brace_is_refused_before_the_waiting_run(format):
    assert module_verdict(format) == "Buffer acquisition: Expected '{' after 'T'"


def corpus_files():
    directories = [Path(__file__).parent.parent / "fuzz" / "corpus"]
    if os.environ.get("PALIMAR_FORMAT_CORPUS"):
        directories.append(Path(os.environ["PALIMAR_FORMAT_CORPUS"]))
    return sorted(
        path
        for directory in directories
        if directory.is_dir()
        for path in directory.iterdir()
        if path.is_file()
    )


def test_fuzzer_corpus_matches_model():
    files = corpus_files()
    assert files, "fuzz/corpus holds the fuzzer's seeds"
    mismatches = []
    for path in files:
        format = path.read_bytes()
        real, expected, agree = verdicts(format)
        if not agree:
            mismatches.append((path.name, format[:60], real, expected))
        count("format corpus entries")
    assert not mismatches, f"{len(mismatches)} of {len(files)}: {mismatches[:5]}"
