"""The package's names: its functions, modules and sub-packages reachable from ``import palimar``,
each loaded on first use, and ``dir()`` listing the public ones alone."""

import json
import pkgutil
import subprocess
import sys
import textwrap

import pytest

import palimar
import palimar.formats

# What ``import palimar`` made reachable as attributes while it imported its parts at once:
# the compiled modules and the modules they came with (palimar.ines is palimar.formats.ines now).
REACHABLE_BEFORE = ["tilvex", "_screen", "_chr", "images", "tiles", "banks", "formats.ines"]
HEAVY = ("numpy", "PIL", "palimar.tilvex", "palimar._screen", "palimar._chr", "palimar._fit")


def run_fresh(script):
    """``script`` in a new interpreter, which ends by printing a JSON value: that value."""
    child = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(script)],
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert child.returncode == 0, child.stderr
    return json.loads(child.stdout.splitlines()[-1])


def test_modules_are_reachable_as_attributes_and_loaded_on_first_use():
    result = run_fresh(f"""
        import json, sys
        import palimar

        heavy = {HEAVY!r}
        loaded_first = sorted(name for name in sys.modules if name.split(".")[0] in heavy
                              or name in heavy)
        dir(palimar), dir(palimar.formats)
        same = {{}}
        for path in {REACHABLE_BEFORE + sorted(palimar._MODULES)!r}:
            value = palimar
            for part in path.split("."):
                value = getattr(value, part)
            same[path] = value is sys.modules["palimar." + path]
        print(json.dumps([loaded_first, same]))
    """)
    loaded_first, same = result
    assert loaded_first == []
    assert same == dict.fromkeys(same, True)
    assert set(same) >= set(REACHABLE_BEFORE)


def test_reimporting_the_package_finds_the_same_compiled_module():
    result = run_fresh("""
        import json, sys
        import palimar

        first, tilvex = palimar, palimar.tilvex
        del sys.modules["palimar"], sys.modules["palimar.tilvex"]
        import palimar

        print(json.dumps([palimar is first, palimar.tilvex is tilvex,
                          sys.modules["palimar.tilvex"] is tilvex, palimar.get_color(0)]))
    """)
    assert result == [False, True, True, 0xFF545454]


@pytest.mark.parametrize("package", [palimar, palimar.formats], ids=lambda p: p.__name__)
def test_every_module_of_the_package_has_a_line_in_its_table(package):
    # A module or sub-package added without its line would be reachable only once imported.
    found = {module.name for module in pkgutil.iter_modules(package.__path__)}
    public = {name for name in found if not name.startswith("_")}
    assert public <= package._MODULES <= found


def test_dir_lists_the_public_names_modules_and_sub_packages_alone():
    listed = dir(palimar)
    special = {name for name in listed if name.startswith("__") and name.endswith("__")}
    public = {name for name in palimar._MODULES if not name.startswith("_")}
    assert set(listed) - special == (set(palimar.__all__) - special) | public
    assert {"tilvex", "formats", "cli", "import_screen"} <= set(listed)
    assert not [name for name in listed if name.startswith("_") and name not in special]
    assert "TYPE_CHECKING" not in listed
    assert listed == sorted(listed)
    for name in set(listed) - special:
        getattr(palimar, name)  # every name listed is there


@pytest.mark.parametrize("package", [palimar, palimar.formats], ids=lambda p: p.__name__)
def test_an_unknown_attribute_is_an_attribute_error(package):
    with pytest.raises(AttributeError, match=f"module '{package.__name__}' has no attribute 'x'"):
        package.x  # noqa: B018
    assert not hasattr(package, "_version_of_nothing")


def test_the_screens_import_keeps_its_module_of_before_the_importing_package():
    import palimar.screen_import as earlier

    for name in ("ScreenData", "ScreenFitError", "import_screen", "import_screens"):
        assert getattr(earlier, name) is getattr(palimar, name)
    assert sorted(earlier.__all__) == sorted(
        ["ScreenData", "ScreenFitError", "import_screen", "import_screens"]
    )


# What a format may load beside its own package: the compiled module of PNG pixels, and the
# layouts of the tile sheets that sheet_image reads back.
FORMATS_MAY_LOAD = {"palimar", "palimar._version", "palimar._png"}
SHEET_LAYOUTS = {"palimar.sheet", "palimar.banks"}


def test_the_formats_load_nothing_of_the_drawing_or_the_import():
    result = run_fresh("""
        import json, pkgutil, sys
        import importlib
        import palimar.formats

        loaded = {}
        for module in pkgutil.iter_modules(palimar.formats.__path__):
            before = set(sys.modules)
            importlib.import_module("palimar.formats." + module.name)
            loaded[module.name] = sorted(set(sys.modules) - before)
        from palimar.formats.pal import read_pal

        before = set(sys.modules)
        read_pal(bytes(range(192)))
        loaded["read_pal"] = sorted(set(sys.modules) - before)
        print(json.dumps(loaded))
    """)
    assert "pal" in result
    for name, modules in result.items():
        beyond = {
            module
            for module in modules
            if module.startswith("palimar.")
            and not module.startswith("palimar.formats.")
            and module not in FORMATS_MAY_LOAD
            and not (name == "sheet_image" and module in SHEET_LAYOUTS)
        }
        assert beyond == set(), name
