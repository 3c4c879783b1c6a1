"""The screens' import under the name it had before palimar.importing held it."""

from palimar.importing.screens import ScreenData, ScreenFitError, import_screen, import_screens

__all__ = ["ScreenData", "ScreenFitError", "import_screen", "import_screens"]
