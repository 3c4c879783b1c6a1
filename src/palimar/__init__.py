"""Pixel work for pictures of the NES: palette lookup, tile decoding, transparent blits,
whole screens and their status events, and CHR data as colour numbers and back."""

from palimar._version import __version__

TYPE_CHECKING = False  # typing's, without its import: the commands start faster
if TYPE_CHECKING:
    from palimar._screen import ScreenEvents, render_screen, screen_events
    from palimar.images import to_image
    from palimar.importing.metasprites import (
        Metasprite,
        SpriteFitError,
        import_metasprite,
        import_metasprites,
        split_frames,
    )
    from palimar.importing.screens import ScreenData, ScreenFitError, import_screen, import_screens
    from palimar.rom import Rom, RomError, RomSprites, build_rom
    from palimar.row_loop_choice import row_loops
    from palimar.tiles import decode_tiles, encode_tiles
    from palimar.tilvex import blit, get_color, render_tile

__all__ = [
    "Metasprite",
    "ScreenData",
    "ScreenEvents",
    "Rom",
    "RomError",
    "RomSprites",
    "ScreenFitError",
    "SpriteFitError",
    "__version__",
    "blit",
    "build_rom",
    "decode_tiles",
    "encode_tiles",
    "get_color",
    "import_metasprite",
    "import_metasprites",
    "import_screen",
    "import_screens",
    "render_screen",
    "render_tile",
    "row_loops",
    "screen_events",
    "split_frames",
    "to_image",
]

# Each public name is imported from its module on first use, so that importing the package
# alone loads neither NumPy nor the compiled modules: the command puts its handler of Ctrl-C
# in place before they load.
_HOMES = {
    "blit": "palimar.tilvex",
    "get_color": "palimar.tilvex",
    "render_tile": "palimar.tilvex",
    "render_screen": "palimar._screen",
    "screen_events": "palimar._screen",
    "row_loops": "palimar.row_loop_choice",
    "ScreenEvents": "palimar._screen",
    "to_image": "palimar.images",
    "decode_tiles": "palimar.tiles",
    "encode_tiles": "palimar.tiles",
    "import_screen": "palimar.importing.screens",
    "import_screens": "palimar.importing.screens",
    "ScreenData": "palimar.importing.screens",
    "ScreenFitError": "palimar.importing.screen_fit",
    "import_metasprite": "palimar.importing.metasprites",
    "import_metasprites": "palimar.importing.metasprites",
    "split_frames": "palimar.importing.metasprites",
    "Metasprite": "palimar.importing.metasprites",
    "SpriteFitError": "palimar.importing.sprite_fit",
    "build_rom": "palimar.rom",
    "Rom": "palimar.rom",
    "RomError": "palimar.rom",
    "RomSprites": "palimar.rom",
}


# The modules and sub-packages reachable as attributes, each imported on first use as
# ``import palimar.NAME`` imports it: every public one, and the compiled modules that importing
# the package used to load with it. A new module or sub-package gets a line here.
_MODULES = {
    "_chr",
    "_screen",
    "banks",
    "cli",
    "color_difference",
    "formats",
    "images",
    "importing",
    "master_palette",
    "rom",
    "row_loop_choice",
    "sample_bank",
    "sample_screen",
    "screen_import",
    "sheet",
    "tiles",
    "tilvex",
    "view",
}


def __getattr__(name: str) -> object:
    import importlib

    if name in _MODULES:
        # The import system binds the module here too, so this runs once a module.
        return importlib.import_module(f"{__name__}.{name}")
    home = _HOMES.get(name)
    if home is None:
        raise AttributeError(f"module 'palimar' has no attribute '{name}'")
    # The compiled module first: without NumPy, its own import error is the one to see; it
    # checks the interpreter and NumPy for both compiled modules.
    importlib.import_module("palimar.tilvex")
    value = getattr(importlib.import_module(home), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    """The public names, modules and sub-packages, beside the module's own dunder names."""
    special = (name for name in globals() if name.startswith("__") and name.endswith("__"))
    public = (name for name in _MODULES if not name.startswith("_"))
    return sorted({*special, *__all__, *public})
