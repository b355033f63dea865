"""crushlet: LZSS packing with a 4096-byte window, in the shape of zlib, lzma and bz2.

A packed file is an 8-byte header ("LZSS" and the unpacked size, 32-bit little-endian) and an
LZSS bit stream. Packing is fully determined: every input has exactly one packed form, the one
the crushlet program writes, whatever the thread count or the way the input is handed over.

Whole buffers:
    pack(data, *, threads=1) -> bytes, unpack(data) -> bytes, unpacked_size(data) -> int
A piece at a time:
    Packer(size=None, *, threads=1) with pack(), finish() and header();
    Unpacker() with unpack(), finish() and eof
Files:
    open(file, mode="rb", *, threads=1, size=None) -> CrushletFile, an io.BufferedIOBase

Damaged data raises CrushletError, a ValueError with the library's text and its `code` (one of
the ERROR_ constants); a lack of memory raises MemoryError. Inputs of up to 4 GiB - 1 bytes fit
the format. The GIL is released while data is packed or unpacked; a Packer or Unpacker may be
shared by threads, whose calls then take turns, and the functions may run on any number of
threads at once.
"""
from ._crushlet import (
    ERROR_ARGUMENT,
    ERROR_CAPACITY,
    ERROR_INTERNAL,
    ERROR_MEMORY,
    ERROR_ORDER,
    ERROR_REFERENCE_PAST_END,
    ERROR_SHORT_HEADER,
    ERROR_SIZE_BEYOND_STREAM,
    ERROR_SIZE_MISMATCH,
    ERROR_TOO_LARGE,
    ERROR_TRUNCATED,
    HEADER_SIZE,
    CrushletError,
    Packer,
    Unpacker,
    __version__,
    library_version,
    pack,
    unpack,
    unpacked_size,
)
from ._file import CrushletFile, open

__all__ = [
    "CrushletError", "CrushletFile", "Packer", "Unpacker", "HEADER_SIZE", "library_version",
    "open", "pack", "unpack", "unpacked_size",
    "ERROR_ARGUMENT", "ERROR_CAPACITY", "ERROR_INTERNAL", "ERROR_MEMORY", "ERROR_ORDER",
    "ERROR_REFERENCE_PAST_END", "ERROR_SHORT_HEADER", "ERROR_SIZE_BEYOND_STREAM",
    "ERROR_SIZE_MISMATCH", "ERROR_TOO_LARGE", "ERROR_TRUNCATED",
]
