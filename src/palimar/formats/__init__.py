"""The file formats that palimar reads and writes: iNES headers, PNG, tile sheet images and
their text chunks, and emulators' .pal files."""

# The modules here, each reachable as an attribute imported on first use, as
# ``import palimar.formats.NAME`` imports it (palimar.ines, before it moved here, was reachable
# from ``import palimar``). A new module gets a line here.
_MODULES = {
    "ines",
    "metasprite_files",
    "metasprite_table",
    "pal",
    "palette_files",
    "png",
    "png_chunks",
    "png_pixels",
    "rle",
    "screen_text",
    "sheet_image",
}


def __getattr__(name: str) -> object:
    if name not in _MODULES:
        raise AttributeError(f"module '{__name__}' has no attribute '{name}'")
    import importlib

    return importlib.import_module(f"{__name__}.{name}")


def __dir__() -> list[str]:
    return sorted({*(name for name in globals() if name.startswith("__")), *_MODULES})
