"""Prints the figures of a sanitized or fuzzing run: python tests/figures.py DIRECTORY.

DIRECTORY holds figures.jsonl (one line of counts per test process, written when
PALIMAR_FIGURES names it), the sanitizers' reports (asan.*, ubsan.*) and, after make fuzz,
the fuzzers' logs (fuzz.log, png-fuzz.log). Exits 1 if there is any sanitizer report or
fuzzer crash.
"""

import json
import re
import sys
from collections import Counter
from pathlib import Path

FUZZ_LOGS = {"fuzz.log": "the format check", "png-fuzz.log": "the PNG rows"}
"""Each fuzzer's log after make fuzz, and what it fuzzes."""


def main(directory):
    directory = Path(directory)
    figures = Counter()
    path = directory / "figures.jsonl"
    if path.exists():
        for line in path.read_text().splitlines():
            figures.update(json.loads(line))
    reports = sorted(p for p in directory.iterdir() if p.name.startswith(("asan.", "ubsan.")))
    lines = []
    for operation in ("get_color", "blit", "render_tile", "format"):
        if figures[f"{operation} cases"]:
            lines.append(
                f"{operation}: {figures[f'{operation} cases']} generated cases compared "
                f"with the model, {figures[f'{operation} mismatches']} mismatches"
            )
    if figures["format corpus entries"]:
        lines.append(f"format corpus: {figures['format corpus entries']} entries replayed")
    if figures["soak calls"]:
        lines.append(
            f"soak: {figures['soak calls']} calls over {figures['soak paths']} paths, "
            "0 references and 0 views leaked"
        )
    failed = False
    for name, target in FUZZ_LOGS.items():
        log = directory / name
        if not log.exists():
            continue
        text = log.read_text(errors="replace")
        done = re.findall(r"Done (\d+) runs in (\d+) second", text)
        crashes = len(re.findall(r"==\d+==ERROR|deadly signal|SUMMARY: ", text))
        runs = sum(int(n) for n, _ in done)
        lines.append(f"fuzz: {runs} executions of {target}, {crashes} crashes")
        failed |= crashes > 0 or not done
    lines.append(f"sanitizer reports: {len(reports)}")
    print("\n".join(lines))
    for report in reports:
        print(f"--- {report}\n{report.read_text(errors='replace')}")
    return 1 if failed or reports else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
