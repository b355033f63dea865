"""crushlet: an LZSS packer with a 4096-byte window, as zlib and lzma are for their formats."""
from ._crushlet import CrushletError, Packer, Unpacker, pack, unpack, unpacked_size
