"""The links of README.md and of the documentation's pages: every relative link names a file
of the checkout, and every anchor a heading of its page, as `make docs` would find them."""

import re
from pathlib import Path

import pytest

CHECKOUT = Path(__file__).resolve().parent.parent
PAGES = sorted(
    str(page.relative_to(CHECKOUT))
    for page in [CHECKOUT / "README.md", *(CHECKOUT / "docs").glob("**/*.md")]
)
FENCE = re.compile(r"^(```|~~~).*?^\1", re.DOTALL | re.MULTILINE)
CODE = re.compile(r"(`+).+?\1", re.DOTALL)
# [text](target) and ![alt](target), the target up to a space or the closing parenthesis.
LINK = re.compile(r"!?\[(?:[^\]`]|`[^`]*`)*\]\(([^)\s]+)(?:\s+\"[^\"]*\")?\)")
HEADING = re.compile(r"^#{1,6}\s+(.+?)\s*#*\s*$", re.MULTILINE)


def prose(text: str) -> str:
    """The text without its code, whose brackets are no links."""
    return CODE.sub("", FENCE.sub("", text))


def anchor(heading: str) -> str:
    """The anchor that GitHub, and MyST with heading anchors on, give a heading."""
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", heading).strip().lower()
    return re.sub(r"[^\w\- ]", "", text).replace(" ", "-")


def anchors(page: Path) -> set[str]:
    return {anchor(heading) for heading in HEADING.findall(FENCE.sub("", page.read_text()))}


def broken_links(source: Path) -> list[str]:
    """Each relative link of the page that names no file, or no heading of its page."""
    broken = []
    for target in LINK.findall(prose(source.read_text())):
        if re.match(r"[a-z][a-z0-9+.-]*:", target):
            continue  # a URL: nothing of the checkout
        path, _, fragment = target.partition("#")
        linked = (source.parent / path).resolve() if path else source
        if not linked.is_file():
            broken.append(f"{target}: no such file")
        elif fragment and fragment not in anchors(linked):
            broken.append(f"{target}: no such heading in {linked.name}")
    return broken


@pytest.mark.parametrize("page", PAGES)
def test_relative_links_reach_a_file_and_a_heading(page):
    assert broken_links(CHECKOUT / page) == []


def test_broken_links_are_found_outside_code(tmp_path):
    (tmp_path / "other.md").write_text("# Other\n\n## A `code` heading\n")
    (tmp_path / "page.md").write_text(
        "# Page\n\n[here](#page) [there](other.md#a-code-heading) [web](https://example.org/x)\n"
        "[gone](missing.md) [nowhere](other.md#no-heading) ![picture](missing.png)\n"
        "`[not a link](code.md)`\n\n```md\n[nor this](fence.md)\n```\n"
    )
    assert broken_links(tmp_path / "page.md") == [
        "missing.md: no such file",
        "other.md#no-heading: no such heading in other.md",
        "missing.png: no such file",
    ]


@pytest.mark.parametrize(
    ("heading", "expected"),
    [
        (
            "Whole screens: `render_screen` and `palimar screen`",
            "whole-screens-render_screen-and-palimar-screen",
        ),
        (
            "The PPU's registers, colour emphasis and status events",
            "the-ppus-registers-colour-emphasis-and-status-events",
        ),
        ("Tile sheets: `palimar sheet`", "tile-sheets-palimar-sheet"),
    ],
)
def test_anchors_are_those_of_github(heading, expected):
    assert anchor(heading) == expected
