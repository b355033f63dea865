"""crushlet.open: paths and file objects, the header written first or by seeking back, lines,
readinto, and seeking when reading."""
import io

import pytest

import crushlet
from conftest import CORPUS

TEXT = (CORPUS / "alice29.txt").read_bytes()


def test_a_path_is_written_and_read(tmp_path):
    path = tmp_path / "alice.lzss"
    with crushlet.open(path, "wb", threads=2) as file:
        assert file.writable() and not file.readable() and file.name == str(path)
        assert file.write(memoryview(TEXT)[:1000]) == 1000
        file.write(bytearray(TEXT[1000:]))
        assert file.tell() == len(TEXT)
    assert file.closed
    assert path.read_bytes() == crushlet.pack(TEXT)
    with crushlet.open(str(path)) as file:
        assert file.fileno() > 2
        assert file.read() == TEXT
        assert file.read() == b""
    with pytest.raises(FileExistsError):
        crushlet.open(path, "xb")


def test_the_header_goes_where_the_file_began():
    # Seeking back for the header must find the place the packed file starts, not offset 0.
    target = io.BytesIO()
    target.write(b"prefix")
    with crushlet.open(target, "wb") as file:
        file.write(TEXT)
    assert not target.closed  # a file object given is left open
    assert target.getvalue() == b"prefix" + crushlet.pack(TEXT)
    assert target.tell() == len(target.getvalue())
    target.seek(6)
    with crushlet.open(target) as file:
        assert file.read(5) == TEXT[:5]
        file.seek(100)
        assert file.read(5) == TEXT[100:105]  # backward: from the packed file's start again


def test_lines_and_readinto():
    packed = crushlet.pack(TEXT)
    with crushlet.open(io.BytesIO(packed)) as file:
        assert list(file) == TEXT.splitlines(keepends=True)
    with crushlet.open(io.BytesIO(packed)) as file:
        assert file.readline() == TEXT.splitlines(keepends=True)[0]
        ahead = file.peek(1)
        assert ahead and TEXT[file.tell():file.tell() + len(ahead)] == ahead
        buffer = bytearray(len(TEXT) + 10)
        count = file.readinto(buffer)
        assert bytes(buffer[:count]) == TEXT[file.tell() - count:]
        assert file.tell() == len(TEXT)


@pytest.mark.parametrize("offset, whence, expected", [
    (200, io.SEEK_SET, 200), (-50, io.SEEK_END, len(TEXT) - 50), (10, io.SEEK_END, len(TEXT)),
    (3, io.SEEK_CUR, 1003), (-700, io.SEEK_CUR, 300),
])
def test_seek_when_reading(offset, whence, expected):
    with crushlet.open(io.BytesIO(crushlet.pack(TEXT))) as file:
        file.read(1000)
        assert file.seek(offset, whence) == expected
        assert file.tell() == expected
        assert file.read(20) == TEXT[expected:expected + 20]
