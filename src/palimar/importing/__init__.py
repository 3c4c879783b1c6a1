"""Pictures into the console's data: drawn screens into tiles, nametables and background
palettes (``screens`` over ``screen_fit`` and ``screen_misfit``), drawn characters into
metasprites (``metasprites`` over ``sprite_fit``), both reading pictures and colours through
``pictures``.

Nothing is imported here: each command loads the import it runs and no other."""
