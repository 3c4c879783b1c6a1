"""iNES headers: palimar's reading of every format checked against ines-parser, a reader of
its own, and files whose header does not fit them refused."""

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st
from hypothesis_profiles import cases
from ines_images import header, nes2

from palimar.formats import ines

ines_parser = pytest.importorskip("ines_parser")

KIB = 1024
MIB = 1024 * KIB
ARCHAIC_JUNK = b"DiskDude!"
"""What one old dumping tool wrote over bytes 7 to 15."""

# ines-parser's names for the formats; it splits archaic headers by the bits of byte 7.
FORMATS = {
    ines_parser.INESFormat.NES_2_0: ines.NES2,
    ines_parser.INESFormat.INES: ines.INES,
    ines_parser.INESFormat.ARCHAIC: ines.ARCHAIC,
    ines_parser.INESFormat.INES_0_7: ines.ARCHAIC,
}


NOISE = np.random.default_rng(1000).bytes(16 * MIB)
"""Made once: the generated cases take images of up to 2 MiB from it, the hand-made ones more."""


def image(head, tail=b""):
    """``head`` followed by trainer, PRG ROM and CHR ROM as ines-parser sizes them, all noise."""
    parsed = ines_parser.parse_ines_header(head)
    trainer = ines.TRAINER_BYTES if parsed.has_trainer else 0
    size = trainer + parsed.prg_rom_size + parsed.chr_rom_size
    offset = size % 1000
    return head + NOISE[offset : offset + size] + tail


# Each case: a header made here, and what is special about it.
HEADERS = {
    "iNES, 16 KiB PRG, 8 KiB CHR": header(1, 1),
    "iNES, trainer, mapper 0x42": header(2, 1, 0x24, 0x40),
    "iNES, CHR RAM": header(2, 0, 0x10),
    "iNES, 255 units of each": header(255, 255, 0xF0, 0xF0),
    "iNES, PRG RAM and TV bytes": header(1, 2, 0x01, 0x00, b"\x01\x01\x20"),
    "archaic, name over bytes 7 to 15": ines.INES_MAGIC + bytes([2, 1, 0x30]) + ARCHAIC_JUNK,
    "archaic, junk in bytes 12 to 15 only": header(1, 1, 0x14, 0x20, b"\0\0\0\0abcd"),
    "archaic, byte 7 & 0x0C == 0x0C": header(1, 1, 0x00, 0x0C),
    "archaic, trainer": header(1, 1, 0x04, tail=b"\0\0\0\0\0\0\0\x01"),
    "NES 2.0, like iNES 1.0": nes2(1, 1),
    "NES 2.0, 2 MiB of CHR from byte 9": nes2(8, 0, size_nibbles=0x10),
    "NES 2.0, 4 MiB + 16 KiB of PRG from byte 9": nes2(0x01, 1, size_nibbles=0x01),
    "NES 2.0, 4.5 MiB of CHR and a trainer": nes2(2, 0x40, 0x04, size_nibbles=0x20),
    "NES 2.0, both sizes from byte 9": nes2(0x80, 0x80, 0x04, size_nibbles=0x11),
    "NES 2.0, 12-bit mapper": nes2(1, 1, 0xA0, mapper_high=0x05, flags7=0xB8),
    "NES 2.0, PRG of 3 x 2^15 bytes": nes2((15 << 2) | 1, 1, size_nibbles=0x0F),
    "NES 2.0, CHR of 7 x 2^10 bytes": nes2(1, (10 << 2) | 3, size_nibbles=0xF0),
    "NES 2.0, CHR of 2^23 bytes, past 4 MiB": nes2(1, 23 << 2, size_nibbles=0xF0),
    "NES 2.0, both of 1 byte": nes2(0, 0, size_nibbles=0xFF),
    "NES 2.0, exponent notation and a trainer": nes2(14 << 2, 13 << 2, 0x04, size_nibbles=0xFF),
    "NES 2.0, CHR RAM": nes2(2, 0),
}


@pytest.mark.parametrize("head", HEADERS.values(), ids=HEADERS)
def test_layout_agrees_with_ines_parser(head):
    data = image(head, tail=b"\xee" * 100)  # data past CHR ROM is allowed and ignored
    expected = ines_parser.parse_ines_header(data)
    layout = ines.read_layout(data)
    assert layout.format == FORMATS[expected.format]
    assert (layout.has_trainer, layout.prg_size, layout.chr_size) == (
        expected.has_trainer,
        expected.prg_rom_size,
        expected.chr_rom_size,
    )
    # Bytes 7 to 15 of an archaic header are junk: its mapper has four bits, from byte 6.
    mask = 0x0F if layout.format == ines.ARCHAIC else 0xFFF
    assert layout.mapper == expected.mapper & mask
    assert layout.prg_offset == 16 + 512 * expected.has_trainer
    assert layout.chr_offset == layout.prg_offset + layout.prg_size
    assert data[layout.end :] == b"\xee" * 100


def test_the_sizes_of_the_table_reach_past_4_mib():
    sizes = [ines.read_layout(image(head)).end for head in HEADERS.values()]
    assert max(sizes) > 8 * MIB
    assert min(sizes) < 32


@pytest.mark.parametrize(
    ("data", "words"),
    [
        (b"NES\x1a\x01", "truncated iNES header: 5 bytes of 16"),
        (b"NES\x1a", "truncated iNES header: 4 bytes of 16"),
        (b"NEZ\x1a" + bytes(12), "does not start with 'NES' 0x1A"),
        (header(1, 1) + bytes(24 * KIB - 1), "16 KiB of PRG ROM and 8 KiB of CHR ROM (24,592"),
        (header(0, 1, 0x04) + bytes(8 * KIB), "and a trainer (8,720 bytes with the header)"),
        (nes2(0, 0, size_nibbles=0x10) + bytes(MIB), "2 MiB of CHR ROM"),
        (nes2(0, 252, size_nibbles=0xF0), "8 EiB of CHR ROM"),
        (nes2(255, 1, size_nibbles=0x0F), "56 EiB of PRG ROM"),
    ],
)
def test_headers_that_do_not_fit_are_refused(data, words):
    with pytest.raises(ines.HeaderError) as caught:
        ines.read_layout(data)
    assert words in str(caught.value) and "\n" not in str(caught.value)


LARGEST_IMAGE = 2 * MIB
"""Generated headers that give more are tried against a file of the header alone."""


@cases
@given(head=st.binary(min_size=12, max_size=12), cut=st.integers(1, 100))
def test_any_header_is_read_as_ines_parser_reads_it_or_refused(head, cut):
    """Any 16 bytes after the magic: when the file holds what they give, both readers agree;
    a file shorter by ``cut`` bytes is refused."""
    head = ines.INES_MAGIC + head
    expected = ines_parser.parse_ines_header(head)
    trainer = 512 * expected.has_trainer
    if 16 + trainer + expected.prg_rom_size + expected.chr_rom_size > LARGEST_IMAGE:
        with pytest.raises(ines.HeaderError):
            ines.read_layout(head + bytes(cut))
        return
    whole = image(head)
    layout = ines.read_layout(whole)
    assert (layout.format, layout.has_trainer, layout.prg_size, layout.chr_size) == (
        FORMATS[expected.format],
        expected.has_trainer,
        expected.prg_rom_size,
        expected.chr_rom_size,
    )
    assert layout.end == len(whole)
    if cut <= len(whole) - 4:  # four bytes are still the magic
        with pytest.raises(ines.HeaderError):
            ines.read_layout(whole[:-cut])
