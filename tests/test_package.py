"""The installed package: what ships beside the module, and the wheel and sdist themselves.

The tests of the archives run when PALIMAR_DIST names the folder that holds them, as
``make check-wheel`` does after installing that wheel into a fresh environment.
"""

import doctest
import importlib.metadata
import importlib.resources
import os
import re
import shutil
import subprocess
import sys
import tarfile
import zipfile
from pathlib import Path

import pytest

import palimar
import palimar._chr
import palimar._fit
import palimar._png
import palimar._screen
import palimar.tilvex
from palimar import __main__ as cli

PYTHON_FILES = {
    "__init__.py",
    "__main__.py",
    "_version.py",
    "banks.py",
    "color_difference.py",
    "images.py",
    "master_palette.py",
    "rom.py",
    "row_loop_choice.py",
    "sample_bank.py",
    "sample_screen.py",
    "screen_import.py",
    "sheet.py",
    "tiles.py",
    "cli/__init__.py",
    "cli/chr.py",
    "cli/command.py",
    "cli/fit_marks.py",
    "cli/interrupts.py",
    "cli/output.py",
    "cli/palette.py",
    "cli/nametable.py",
    "cli/progress.py",
    "cli/rom.py",
    "cli/screen.py",
    "cli/sheet.py",
    "importing/__init__.py",
    "importing/pictures.py",
    "importing/screen_fit.py",
    "importing/screen_misfit.py",
    "importing/screens.py",
    "formats/__init__.py",
    "formats/ines.py",
    "formats/metasprite_table.py",
    "formats/pal.py",
    "formats/palette_files.py",
    "formats/png.py",
    "formats/png_chunks.py",
    "formats/png_pixels.py",
    "formats/rle.py",
    "formats/screen_text.py",
    "formats/sheet_image.py",
}
CHECKOUT = Path(__file__).resolve().parent.parent
# The compiled modules, each with its stubs.
COMPILED_MODULES = ("tilvex", "_screen", "_chr", "_fit", "_png")
STUB_FILES = {f"{module}.pyi" for module in COMPILED_MODULES}
DATA_FILES = {"rom_viewer.bin"}
"""Files the package reads at run time: the ROM viewer's assembled program."""
# The interpreter's own tag: cp312, cp313.
PYTHON_TAG = "cp{}{}".format(*sys.version_info[:2])
# The platform tags a repaired wheel carries: the manylinux2014 policy under both its names.
MANYLINUX_TAGS = ["manylinux_2_17_x86_64", "manylinux2014_x86_64"]


def test_stubs_and_marker_ship_with_the_module():
    package = importlib.resources.files("palimar")
    assert package.joinpath("py.typed").is_file()
    for module in (palimar.tilvex, palimar._screen, palimar._chr, palimar._fit, palimar._png):
        assert package.joinpath(f"{module.__name__.split('.')[-1]}.pyi").is_file()
        assert Path(module.__file__).parent == Path(palimar.__file__).parent


# The newest version of each library's symbols that a manylinux2014 system has (glibc 2.17, the
# runtime of GCC 4.8), as auditwheel's policy for manylinux_2_17 lists them.
MANYLINUX2014_NEWEST = {"GLIBC": (2, 17), "GLIBCXX": (3, 4, 19), "CXXABI": (1, 3, 7), "GCC": (4, 8)}


@pytest.mark.skipif(shutil.which("objdump") is None, reason="needs binutils' objdump")
@pytest.mark.parametrize("module", COMPILED_MODULES)
def test_compiled_modules_need_nothing_newer_than_manylinux2014(module):
    # The wheel's repair refuses such a module; this finds it in every build, before a wheel.
    library = importlib.import_module(f"palimar.{module}").__file__
    symbols = subprocess.run(
        ["objdump", "-T", library], capture_output=True, text=True, check=True
    ).stdout
    needed = set(re.findall(r"\((GLIBC|GLIBCXX|CXXABI|GCC)_([0-9.]+)\)", symbols))
    assert needed, symbols
    too_new = sorted(
        f"{library}_{version}"
        for library, version in needed
        if tuple(map(int, version.split("."))) > MANYLINUX2014_NEWEST[library]
    )
    assert too_new == []


def test_console_script_runs_the_program():
    (script,) = importlib.metadata.entry_points(group="console_scripts", name="palimar")
    assert script.value == "palimar.__main__:program"
    assert script.load() is cli.program


# The pages whose ```python examples the suite runs: each page's examples run in order, in one
# namespace, as a reader would type them.
PAGES_WITH_EXAMPLES = sorted(
    str(page.relative_to(CHECKOUT))
    for page in [CHECKOUT / "README.md", *(CHECKOUT / "docs").glob("**/*.md")]
    if "```python\n" in page.read_text()
)


@pytest.mark.parametrize("page", PAGES_WITH_EXAMPLES)
def test_documented_examples_run_as_shown(page):
    examples = re.findall(r"```python\n(.*?)```", (CHECKOUT / page).read_text(), re.DOTALL)
    # An example with no prompt would go unchecked: every one must be a doctest.
    assert [example for example in examples if ">>> " not in example] == []
    parser = doctest.DocTestParser()
    test = parser.get_doctest("\n".join(examples), {}, page, page, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS)
    runner.run(test)
    assert runner.failures == 0


def test_readme_and_docs_pages_have_examples():
    assert {"README.md", "docs/api/core.md", "docs/api/screens.md"} <= set(PAGES_WITH_EXAMPLES)


@pytest.fixture(scope="module")
def dist():
    """The wheel for this interpreter and the sdist, from the folder that PALIMAR_DIST names."""
    if "PALIMAR_DIST" not in os.environ:
        pytest.skip("PALIMAR_DIST does not name a folder with a wheel and an sdist")
    folder = Path(os.environ["PALIMAR_DIST"])
    (wheel,) = folder.glob(f"palimar-*-{PYTHON_TAG}-{PYTHON_TAG}-*.whl")
    (sdist,) = folder.glob("palimar-*.tar.gz")
    return wheel, sdist


def test_only_repaired_wheels_are_in_the_folder(dist):
    wheel, _ = dist
    for found in wheel.parent.glob("*.whl"):
        platforms = found.name.removesuffix(".whl").split("-")[-1].split(".")
        assert sorted(platforms) == sorted(MANYLINUX_TAGS), found.name


def test_wheel_tags_name_this_python_and_manylinux(dist):
    wheel, _ = dist
    with zipfile.ZipFile(wheel) as archive:
        (info,) = {name for name in archive.namelist() if name.endswith(".dist-info/WHEEL")}
        fields = [line.split(": ", 1) for line in archive.read(info).decode().splitlines() if line]
    tags = [value for key, value in fields if key == "Tag"]
    assert sorted(tags) == sorted(f"{PYTHON_TAG}-{PYTHON_TAG}-{tag}" for tag in MANYLINUX_TAGS)
    assert ["Root-Is-Purelib", "false"] in fields


def test_the_wheel_under_test_is_the_installed_one(dist):
    # Not the sources in the checkout, but the package that the wheel installed here.
    assert not Path(palimar.__file__).resolve().is_relative_to(CHECKOUT / "src")
    assert Path(palimar.__file__).resolve().is_relative_to(Path(sys.prefix).resolve())
    installed = importlib.metadata.distribution("palimar")
    assert Path(palimar.__file__).resolve().parent == Path(installed.locate_file("palimar"))


def test_license_file_ships_and_the_metadata_points_at_it(dist):
    license_text = (CHECKOUT / "LICENSE").read_text()
    assert license_text.startswith("MIT License\n\nCopyright (c) ")
    assert "the palimar developers" in license_text.splitlines()[2]
    installed = importlib.metadata.distribution("palimar")
    assert installed.metadata["License-Expression"] == "MIT"
    assert installed.metadata.get_all("License-File") == ["LICENSE"]
    # No older license field beside the expression, which would contradict it.
    assert "License" not in installed.metadata
    (shipped,) = [file for file in installed.files or () if file.name == "LICENSE"]
    assert shipped.parts[-2:] == ("licenses", "LICENSE")
    assert shipped.read_text() == license_text
    _, sdist = dist
    with tarfile.open(sdist) as archive:
        (root,) = {name.split("/")[0] for name in archive.getnames()}
        packed = archive.extractfile(f"{root}/LICENSE")
        assert packed is not None and packed.read().decode() == license_text
        info = archive.extractfile(f"{root}/PKG-INFO")
        assert info is not None
        lines = info.read().decode().splitlines()
    assert {"License-Expression: MIT", "License-File: LICENSE"} <= set(lines)


def test_wheel_holds_the_package_and_nothing_else(dist):
    wheel, _ = dist
    with zipfile.ZipFile(wheel) as archive:
        # The repair writes folder entries too.
        names = {name for name in archive.namelist() if not name.endswith("/")}
    version = importlib.metadata.version("palimar")
    info = {
        f"palimar-{version}.dist-info/{name}"
        for name in ("METADATA", "WHEEL", "RECORD", "entry_points.txt", "licenses/LICENSE")
    }
    # Each module for this interpreter only, and no library that a repair would have added.
    compiled = set()
    for module in COMPILED_MODULES:
        built = {
            name
            for name in names
            if name.startswith(f"palimar/{module}.{sys.implementation.cache_tag}-")
        }
        assert len(built) == 1 and next(iter(built)).endswith(".so"), module
        compiled |= built
    shipped = {f"palimar/{name}" for name in PYTHON_FILES | STUB_FILES | DATA_FILES | {"py.typed"}}
    assert names - compiled == shipped | info


def test_sdist_holds_what_the_build_needs(dist):
    _, sdist = dist
    with tarfile.open(sdist) as archive:
        names = {name.split("/", 1)[1] for name in archive.getnames() if "/" in name}
    for needed in [
        "pyproject.toml",
        "CMakeLists.txt",
        "README.md",
        "LICENSE",
        "ext/tilvex/tilvex.cpp",
        "ext/screen/screen_module.cpp",
        "ext/chr/chr.cpp",
    ]:
        assert needed in names
    assert {f"src/palimar/{name}" for name in PYTHON_FILES | STUB_FILES | {"py.typed"}} <= names
    assert {f"src/palimar/{name}" for name in DATA_FILES} | {
        "nes/viewer.s",
        "nes/viewer.cfg",
    } <= names
    assert not {name for name in names if name.split("/")[0] in {"build", "dist", ".venv"}}
    assert not [name for name in names if "__pycache__" in name or name.endswith(".so")]


def test_wheel_was_built_from_the_sdist_sources(dist):
    wheel, sdist = dist
    with zipfile.ZipFile(wheel) as built, tarfile.open(sdist) as source:
        (root,) = {name.split("/")[0] for name in source.getnames()}
        for name in PYTHON_FILES | STUB_FILES:
            original = source.extractfile(f"{root}/src/palimar/{name}")
            assert original is not None
            assert built.read(f"palimar/{name}") == original.read(), name
