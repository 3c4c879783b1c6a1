"""The file formats that palimar reads and writes: iNES headers, PNG, tile sheet images and
their text chunks, and emulators' .pal files."""
