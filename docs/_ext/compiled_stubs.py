"""Signatures and docstrings of the compiled modules' functions, read from their stubs.

The compiled functions carry no annotations, and those of palimar.tilvex no docstrings; the
.pyi stubs that ship beside them have both, so autodoc takes what an object lacks from there.
"""

import ast
import importlib.util
import inspect
import re
from pathlib import Path

from sphinx.application import Sphinx

# What a stub gives of a name: its parameters and return annotation (for a function), and
# its docstring.
Entry = tuple[str | None, str | None, str | None]


def stub_entries() -> dict[str, Entry]:
    """Each public function and class of the package's stubs, by name."""
    spec = importlib.util.find_spec("palimar")
    assert spec is not None and spec.submodule_search_locations
    folder = Path(next(iter(spec.submodule_search_locations)))
    entries: dict[str, Entry] = {}
    for stub in sorted(folder.glob("*.pyi")):
        body = ast.parse(stub.read_text()).body
        # The stubs' private aliases (_Picture, _Bytes) are spelt out: a reader cannot look
        # them up.
        aliases = {
            node.targets[0].id: ast.unparse(node.value)
            for node in body
            if isinstance(node, ast.Assign)
            and isinstance(node.targets[0], ast.Name)
            and node.targets[0].id.startswith("_")
        }

        def spelt_out(text: str, aliases: dict[str, str] = aliases) -> str:
            return re.sub(r"\b_[A-Za-z]\w*", lambda m: aliases.get(m[0], m[0]), text)

        for node in body:
            if isinstance(node, ast.FunctionDef) and not node.name.startswith("_"):
                returns = spelt_out(ast.unparse(node.returns)) if node.returns else None
                parameters = spelt_out(f"({ast.unparse(node.args)})")
                entries[node.name] = (parameters, returns, ast.get_docstring(node))
            elif isinstance(node, ast.ClassDef) and not node.name.startswith("_"):
                entries[node.name] = (None, None, ast.get_docstring(node))
    return entries


def setup(app: Sphinx) -> dict[str, object]:
    entries = stub_entries()

    def signature(app, what, name, obj, options, signature, return_annotation):
        entry = entries.get(name.rpartition(".")[2])
        # A Python function has annotations of its own.
        if what != "function" or entry is None or entry[0] is None or inspect.isfunction(obj):
            return None
        return entry[0], entry[1]

    def docstring(app, what, name, obj, options, lines):
        entry = entries.get(name.rpartition(".")[2])
        if entry is not None and entry[2] and not any(line.strip() for line in lines):
            lines[:] = entry[2].splitlines()

    app.connect("autodoc-process-signature", signature)
    app.connect("autodoc-process-docstring", docstring)
    return {"parallel_read_safe": True}
