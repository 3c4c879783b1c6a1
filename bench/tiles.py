"""decode_tiles and encode_tiles over 1 MiB of CHR (65,536 tiles), beside NumPy's bit
unpacking and packing of the same bytes, which each is held to at most twice.

The floor of decoding is ``np.unpackbits`` of the 1 MiB; that of encoding is ``np.packbits``
of the 8 MiB of bits that unpacking gives, which packs them back into the same 1 MiB. Run on
its own or from bench/run.py; it prints and asserts nothing.
"""

import statistics
import time

import numpy as np

from palimar import decode_tiles, encode_tiles

BANK_BYTES = 1 << 20
ROUNDS = 7  # the median of this many bests ...
REPEATS = 5  # ... each the best of this many calls
TARGET = 2.0


def median_best(function, argument):
    bests = []
    for _ in range(ROUNDS):
        timings = []
        for _ in range(REPEATS):
            start = time.perf_counter()
            function(argument)
            timings.append(time.perf_counter() - start)
        bests.append(min(timings))
    return statistics.median(bests)


def main():
    bank = np.random.default_rng(1984).bytes(BANK_BYTES)
    numbers = decode_tiles(bank)
    bits = np.unpackbits(np.frombuffer(bank, np.uint8))
    assert encode_tiles(numbers) == bank and np.packbits(bits).tobytes() == bank
    rows = [
        (
            "decode_tiles",
            median_best(decode_tiles, bank),
            "np.unpackbits of the 1 MiB",
            median_best(np.unpackbits, np.frombuffer(bank, np.uint8)),
        ),
        (
            "encode_tiles",
            median_best(encode_tiles, numbers),
            "np.packbits of its 8 MiB of bits",
            median_best(np.packbits, bits),
        ),
    ]
    print(
        f"Whole banks: 1 MiB of CHR, {BANK_BYTES // 16:,} tiles; each figure the median of"
        f" {ROUNDS} bests of {REPEATS} calls."
    )
    for name, seconds, floor_name, floor in rows:
        ratio = seconds / floor
        verdict = "met" if ratio <= TARGET else "NOT met"
        print(
            f"  {name:<13} {seconds * 1e3:7.3f} ms   {floor_name:<34} {floor * 1e3:7.3f} ms"
            f"   {ratio:5.2f}× (target ≤ {TARGET:g}×)  {verdict}"
        )


if __name__ == "__main__":
    main()
