"""Sphinx settings: MyST Markdown pages, and autodoc for the API reference."""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).parent / "_ext"))

from palimar import __version__  # noqa: E402

project = "palimar"
copyright = "the palimar developers; MIT licence"
release = version = __version__

extensions = ["myst_parser", "sphinx.ext.autodoc", "compiled_stubs"]
source_suffix = {".md": "markdown"}
exclude_patterns = ["_ext", "requirements.txt"]

# GitHub's anchors for headings, so that a link reads the same on both: `page.md#a-heading`.
myst_heading_anchors = 4
# The pages' own {include}s take the README's text; nothing is fetched from elsewhere.
myst_enable_extensions = ["colon_fence"]

autodoc_member_order = "bysource"
autodoc_typehints = "signature"
html_theme = "alabaster"
html_theme_options = {"description": "Pictures of the NES games console from Python"}
html_sidebars = {"**": ["about.html", "navigation.html", "relations.html", "searchbox.html"]}
