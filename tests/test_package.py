"""The installed package: what ships beside the module, and the wheel and sdist themselves.

The tests of the archives run when PALIMAR_DIST names the folder that holds them, as
``make check-wheel`` does after installing that wheel into a fresh environment.
"""

import doctest
import importlib.metadata
import importlib.resources
import os
import re
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

import palimar
import palimar.tilvex
from palimar import __main__ as cli

PYTHON_FILES = {
    "__init__.py",
    "__main__.py",
    "banks.py",
    "chr_command.py",
    "command.py",
    "ines.py",
    "master_palette.py",
    "output.py",
    "png.py",
    "progress.py",
    "sample_bank.py",
    "sheet.py",
    "sheet_image.py",
    "tiles.py",
}
CHECKOUT = Path(__file__).resolve().parent.parent


def test_stubs_and_marker_ship_with_the_module():
    package = importlib.resources.files("palimar")
    assert package.joinpath("py.typed").is_file()
    assert package.joinpath("tilvex.pyi").is_file()
    assert Path(palimar.tilvex.__file__).parent == Path(palimar.__file__).parent


def test_console_script_runs_main():
    (script,) = importlib.metadata.entry_points(group="console_scripts", name="palimar")
    assert script.value == "palimar.__main__:main"
    assert script.load() is cli.main


def test_readme_examples_run_as_shown():
    readme = (CHECKOUT / "README.md").read_text()
    examples = "\n".join(re.findall(r"```python\n(.*?)```", readme, re.DOTALL))
    parser = doctest.DocTestParser()
    test = parser.get_doctest(examples, {}, "README.md", "README.md", 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert (runner.failures, runner.tries > 0) == (0, True)


@pytest.fixture(scope="module")
def dist():
    if "PALIMAR_DIST" not in os.environ:
        pytest.skip("PALIMAR_DIST does not name a folder with a wheel and an sdist")
    folder = Path(os.environ["PALIMAR_DIST"])
    (wheel,) = folder.glob("palimar-*.whl")
    (sdist,) = folder.glob("palimar-*.tar.gz")
    return wheel, sdist


def test_the_wheel_under_test_is_the_installed_one(dist):
    # Not the sources in the checkout, but the package that the wheel installed here.
    assert not Path(palimar.__file__).resolve().is_relative_to(CHECKOUT / "src")
    assert Path(palimar.__file__).resolve().is_relative_to(Path(sys.prefix).resolve())
    installed = importlib.metadata.distribution("palimar")
    assert Path(palimar.__file__).resolve().parent == Path(installed.locate_file("palimar"))


def test_wheel_holds_the_package_and_nothing_else(dist):
    wheel, _ = dist
    with zipfile.ZipFile(wheel) as archive:
        names = set(archive.namelist())
    version = importlib.metadata.version("palimar")
    info = {f"palimar-{version}.dist-info/{name}" for name in ("METADATA", "WHEEL", "RECORD")}
    info.add(f"palimar-{version}.dist-info/entry_points.txt")
    modules = {name for name in names if name.startswith("palimar/tilvex.cpython-312-")}
    assert len(modules) == 1 and modules.pop().endswith(".so")
    shipped = {f"palimar/{name}" for name in PYTHON_FILES | {"tilvex.pyi", "py.typed"}}
    assert {name for name in names if not name.startswith("palimar/tilvex.cpython-")} == (
        shipped | info
    )


def test_sdist_holds_what_the_build_needs(dist):
    _, sdist = dist
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    for needed in ["pyproject.toml", "CMakeLists.txt", "README.md", "ext/tilvex/tilvex.cpp"]:
        assert needed in names
    assert {f"src/palimar/{name}" for name in PYTHON_FILES | {"tilvex.pyi", "py.typed"}} <= names
    assert not {name for name in names if name.split("/")[0] in {"build", "dist", ".venv"}}
    assert not [name for name in names if "__pycache__" in name or name.endswith(".so")]


def test_wheel_was_built_from_the_sdist_sources(dist):
    wheel, sdist = dist
    with zipfile.ZipFile(wheel) as built, tarfile.open(sdist) as source:
        (root,) = {name.split("/")[0] for name in source.getnames()}
        for name in PYTHON_FILES | {"tilvex.pyi"}:
            original = source.extractfile(f"{root}/src/palimar/{name}")
            assert original is not None
            assert built.read(f"palimar/{name}") == original.read(), name
