"""crushlet.open: packed files read and written as ordinary binary file objects.

Reading stacks three layers, as gzip and lzma do: CrushletFile, the public object, hands its
calls to an io.BufferedReader (which does lines, peek and small reads in C), which fills itself
from _PackedReader, a raw stream over an Unpacker. A large readinto() passes the caller's own
buffer down through all three to crushlet_unpacker_read, which unpacks straight into it.

Writing goes through a Packer. Its output begins with the header when the size is given up
front; otherwise with 8 zero bytes, over which the real header is written at close by seeking
back, which needs a seekable file.
"""
from __future__ import annotations

import builtins
import io
import os
from typing import IO, TYPE_CHECKING, Optional, Union

from ._crushlet import CrushletError, Packer, Unpacker

if TYPE_CHECKING:
    from _typeshed import ReadableBuffer, WriteableBuffer

# Packed bytes asked of the underlying file at a time.
_READ_CHUNK = 1 << 16
# The BufferedReader's buffer; a readinto() larger than this goes straight to the unpacker.
_BUFFER_SIZE = 1 << 16
# readall() unpacks into pieces of at most this size, so that a damaged header claiming
# gigabytes costs no more memory than the file really holds.
_READALL_PIECE = 1 << 24

StrPath = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class _PackedReader(io.RawIOBase):
    """The unpacked bytes of the packed file in `source`, from its current position on."""

    def __init__(self, source: IO[bytes]) -> None:
        super().__init__()
        self._source = source
        self._start: Optional[int] = None
        try:
            if source.seekable():
                self._start = source.tell()
        except (AttributeError, OSError):
            pass
        self._restart()

    def _restart(self) -> None:
        self._unpacker = Unpacker()
        self._pending = memoryview(b"")  # packed bytes read from the source, not yet taken
        self._ended = False  # the source has ended and the unpacker has been told
        self._position = 0

    def readable(self) -> bool:
        return True

    def seekable(self) -> bool:
        return True

    def tell(self) -> int:
        return self._position

    def readinto(self, buffer: WriteableBuffer) -> int:
        with memoryview(buffer) as view, view.cast("B") as target:
            if not target:
                return 0
            unpacker = self._unpacker
            while True:
                count = unpacker._read_into(target)
                # After the end, a read that fills less than its buffer has given the last byte.
                if count or self._ended:
                    self._position += count
                    return count
                if not self._pending:
                    data = self._source.read(_READ_CHUNK)
                    if not data:
                        unpacker._end()
                        self._ended = True
                        continue
                    self._pending = memoryview(data)
                taken = unpacker._feed(self._pending)
                self._pending = self._pending[taken:]

    def readall(self) -> bytes:
        # Into pieces as large as the header claims is left (within bounds), each filled whole.
        pieces = []
        while True:
            claimed = self._unpacker.unpacked_size
            left = claimed - self._position if claimed is not None else 0
            piece = bytearray(min(max(left, _READ_CHUNK), _READALL_PIECE))
            filled = 0
            with memoryview(piece) as view:
                while filled < len(piece) and (count := self.readinto(view[filled:])):
                    filled += count
            if filled < len(piece):
                del piece[filled:]
                pieces.append(piece)
                return b"".join(pieces)
            pieces.append(piece)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        if whence == io.SEEK_SET:
            target = offset
        elif whence == io.SEEK_CUR:
            target = self._position + offset
        elif whence == io.SEEK_END:
            self._skip(None)
            target = self._position + offset
        else:
            raise ValueError(f"invalid whence ({whence}, should be 0, 1 or 2)")
        if target < 0:
            raise ValueError(f"negative seek position {target}")
        if target < self._position:
            if self._start is None:
                raise io.UnsupportedOperation("cannot seek backwards: the packed file is not seekable")
            self._source.seek(self._start)
            self._restart()
        self._skip(target)
        return self._position

    def _skip(self, target: Optional[int]) -> None:
        """Unpacks and drops bytes up to `target`, or to the end; stops early at the end."""
        scratch = memoryview(bytearray(_BUFFER_SIZE))
        while target is None or self._position < target:
            want = len(scratch) if target is None else min(len(scratch), target - self._position)
            if not self.readinto(scratch[:want]):
                break


class CrushletFile(io.BufferedIOBase):
    """A packed file opened for reading or writing unpacked bytes; see crushlet.open()."""

    def __init__(self, file: Union[StrPath, IO[bytes]], mode: str = "rb", *, threads: int = 1,
                 size: Optional[int] = None) -> None:
        self._file: Optional[IO[bytes]] = None  # first, for close() from __del__ after a failure
        modes = {"r": "rb", "rb": "rb", "w": "wb", "wb": "wb", "x": "xb", "xb": "xb"}
        if mode not in modes:
            raise ValueError(f"invalid mode {mode!r}: use 'rb', 'wb' or 'xb'")
        self._reading = modes[mode] == "rb"
        if self._reading and size is not None:
            raise ValueError("size is for writing; a packed file tells its own")
        # The Packer checks threads and size; it is made before any file is created.
        self._packer = None if self._reading else Packer(size, threads=threads)
        if isinstance(file, (str, bytes, os.PathLike)):
            self._file = builtins.open(file, modes[mode])
            self._owns_file = True
        elif hasattr(file, "read" if self._reading else "write"):
            self._file = file
            self._owns_file = False
        else:
            raise TypeError("file must be a path or a binary file object, "
                            f"not {type(file).__name__}")
        self.mode = modes[mode]
        self.name = getattr(self._file, "name", None)
        try:
            if self._reading:
                self._buffer = io.BufferedReader(_PackedReader(self._file), _BUFFER_SIZE)
            else:
                self._header_at: Optional[int] = None
                if size is None:
                    self._header_at = self._header_position(self._file)
                self._written = 0
                self._failed = False
        except BaseException:
            self._close_file()
            raise

    @staticmethod
    def _header_position(file: IO[bytes]) -> int:
        try:
            if file.seekable():
                return file.tell()
        except (AttributeError, OSError):
            pass
        raise io.UnsupportedOperation(
            "writing to a file that cannot seek needs the unpacked size up front (size=...)")

    # ---- State ----

    @property
    def closed(self) -> bool:
        return self._file is None

    def readable(self) -> bool:
        self._check_open()
        return self._reading

    def writable(self) -> bool:
        self._check_open()
        return not self._reading

    def seekable(self) -> bool:
        self._check_open()
        return self._reading

    def fileno(self) -> int:
        self._check_open()
        return self._file.fileno()  # type: ignore[union-attr]

    def _check_open(self) -> None:
        if self._file is None:
            raise ValueError("I/O operation on closed file")

    def _check_reading(self) -> None:
        self._check_open()
        if not self._reading:
            raise io.UnsupportedOperation("not open for reading")

    def _check_writing(self) -> None:
        self._check_open()
        if self._reading:
            raise io.UnsupportedOperation("not open for writing")

    # ---- Reading ----

    def read(self, size: Optional[int] = -1) -> bytes:
        self._check_reading()
        return self._buffer.read(size)

    def read1(self, size: int = -1) -> bytes:
        self._check_reading()
        return self._buffer.read1(size)

    def readinto(self, buffer: WriteableBuffer) -> int:
        self._check_reading()
        return self._buffer.readinto(buffer)

    def readinto1(self, buffer: WriteableBuffer) -> int:
        self._check_reading()
        return self._buffer.readinto1(buffer)

    def readline(self, size: Optional[int] = -1) -> bytes:
        self._check_reading()
        return self._buffer.readline(size)

    def peek(self, size: int = 0) -> bytes:
        self._check_reading()
        return self._buffer.peek(size)

    def seek(self, offset: int, whence: int = io.SEEK_SET) -> int:
        """Seeks in the unpacked bytes, when reading. Forward it unpacks and drops what it
        passes; backward it starts again from the beginning, if the packed file can seek."""
        self._check_reading()
        return self._buffer.seek(offset, whence)

    def tell(self) -> int:
        self._check_open()
        return self._buffer.tell() if self._reading else self._written

    # ---- Writing ----

    def write(self, data: ReadableBuffer) -> int:
        self._check_writing()
        with memoryview(data) as view:
            length = view.nbytes
            try:
                packed = self._packer.pack(view)  # type: ignore[union-attr]
            except CrushletError:
                self._failed = True
                raise
        if packed:
            self._file.write(packed)  # type: ignore[union-attr]
        self._written += length
        return length

    def flush(self) -> None:
        """Flushes the underlying file. Packed bytes the packer still holds (up to 16 MiB of
        input) come out only at close(): the packed format cannot be cut short."""
        self._check_open()
        if not self._reading:
            self._file.flush()  # type: ignore[union-attr]

    def close(self) -> None:
        """Closes the file. When writing, this writes the rest of the packed file and, for a
        size not given up front, the header; it raises CrushletError when a given size was
        not reached."""
        if self._file is None:
            return
        try:
            if self._reading:
                self._buffer.close()
            elif not self._failed:
                self._finish_writing(self._file)
        finally:
            self._close_file()

    def _finish_writing(self, file: IO[bytes]) -> None:
        assert self._packer is not None
        file.write(self._packer.finish())
        if self._header_at is not None:
            end = file.tell()
            file.seek(self._header_at)
            file.write(self._packer.header())
            file.seek(end)
        file.flush()

    def _close_file(self) -> None:
        file, self._file = self._file, None
        if file is not None and self._owns_file:
            file.close()

    def __repr__(self) -> str:
        state = "closed " if self._file is None else ""
        return f"<{state}crushlet.CrushletFile name={self.name!r} mode={self.mode!r}>"


def open(file: Union[StrPath, IO[bytes]], mode: str = "rb", *, threads: int = 1,
         size: Optional[int] = None) -> CrushletFile:
    """Opens a packed file as a binary file object of its unpacked bytes.

    `file` is a path or a binary file object (left open at close). `mode` is "rb" to read,
    "wb" (or "xb") to write. When writing, `threads` is how many processors the search may
    use, and `size` the number of bytes that will be written, if known: with it the header is
    written first and the file need not seek; without it the file must be seekable, as the
    header is written at close by seeking back.
    """
    return CrushletFile(file, mode, threads=threads, size=size)
