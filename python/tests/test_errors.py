"""Every way in refuses damaged data with the library's code and text, wrong arguments with
TypeError or ValueError, calls out of order with CrushletError, and lack of memory with
MemoryError."""
import io
import mmap
import struct
import subprocess
import sys
import textwrap

import pytest

import crushlet

RUN = crushlet.pack(b"a" * 100)  # a literal, then references
TEXT = crushlet.pack(b"Alice was beginning to get very tired of sitting by her sister. " * 40)


def claiming(packed, size):
    return packed[:4] + struct.pack("<I", size) + packed[8:]


DAMAGED = [
    ("empty", b"", crushlet.ERROR_SHORT_HEADER),
    ("seven bytes", RUN[:7], crushlet.ERROR_SHORT_HEADER),
    ("claims more than it holds", claiming(RUN, 1000), crushlet.ERROR_SIZE_BEYOND_STREAM),
    ("claims 4 GiB - 1", claiming(RUN, 2**32 - 1), crushlet.ERROR_SIZE_BEYOND_STREAM),
    ("header alone claims one byte", claiming(RUN[:8], 1), crushlet.ERROR_SIZE_BEYOND_STREAM),
    ("cut short", TEXT[:-3], crushlet.ERROR_TRUNCATED),
    ("claims one byte more", claiming(RUN, 101), crushlet.ERROR_TRUNCATED),
    ("reference past the end", claiming(RUN, 50), crushlet.ERROR_REFERENCE_PAST_END),
]


def whole(packed):
    return crushlet.unpack(packed)


def unpacker_whole(packed):
    unpacker = crushlet.Unpacker()
    return unpacker.unpack(packed) + unpacker.finish()


def unpacker_by_bytes(packed):
    unpacker = crushlet.Unpacker()
    return b"".join(unpacker.unpack(packed[i:i + 1]) for i in range(len(packed))) + unpacker.finish()


def file_read(packed):
    with crushlet.open(io.BytesIO(packed)) as file:
        return file.read()


def file_lines(packed):
    with crushlet.open(io.BytesIO(packed)) as file:
        return b"".join(file)


@pytest.mark.parametrize("way", [whole, unpacker_whole, unpacker_by_bytes, file_read, file_lines])
@pytest.mark.parametrize("name, packed, code", DAMAGED, ids=[case[0] for case in DAMAGED])
def test_damaged_data_is_refused_alike(way, name, packed, code):
    with pytest.raises(crushlet.CrushletError) as caught:
        way(packed)
    assert caught.value.code == code
    assert isinstance(caught.value, ValueError)
    assert str(caught.value) and str(caught.value) != "unknown error"


def test_a_failed_unpacker_stays_failed():
    unpacker = crushlet.Unpacker()
    with pytest.raises(crushlet.CrushletError):
        unpacker.unpack(claiming(RUN, 50))
        unpacker.finish()
    with pytest.raises(crushlet.CrushletError) as caught:
        unpacker.finish()
    assert caught.value.code == crushlet.ERROR_REFERENCE_PAST_END
    assert not unpacker.eof


def test_unpacked_size_needs_a_header():
    assert crushlet.unpacked_size(claiming(RUN, 7)) == 7  # it checks nothing else
    with pytest.raises(crushlet.CrushletError) as caught:
        crushlet.unpacked_size(b"LZSS")
    assert caught.value.code == crushlet.ERROR_SHORT_HEADER


ARGUMENTS = [
    (lambda: crushlet.pack("text"), TypeError),
    (lambda: crushlet.pack(None), TypeError),
    (lambda: crushlet.pack(b"", threads=0), ValueError),
    (lambda: crushlet.pack(b"", threads=257), ValueError),
    (lambda: crushlet.pack(b"", threads=1.5), TypeError),
    (lambda: crushlet.pack(b"", 2), TypeError),  # threads is keyword-only
    (lambda: crushlet.unpack(42), TypeError),
    (lambda: crushlet.unpacked_size([1, 2]), TypeError),
    (lambda: crushlet.Packer("10"), TypeError),
    (lambda: crushlet.Packer(-1), ValueError),
    (lambda: crushlet.Packer(threads=-3), ValueError),
    (lambda: crushlet.Packer().pack("text"), TypeError),
    (lambda: crushlet.Unpacker(5), TypeError),
    (lambda: crushlet.Unpacker().unpack(None), TypeError),
    (lambda: crushlet.open(io.BytesIO(), "rt"), ValueError),
    (lambda: crushlet.open(io.BytesIO(), "a"), ValueError),
    (lambda: crushlet.open(3.5), TypeError),
    (lambda: crushlet.open(io.BytesIO(), "rb", size=4), ValueError),
    (lambda: crushlet.open(io.BytesIO(), "wb", threads=0), ValueError),
    (lambda: crushlet.open(io.BytesIO(), "wb").write("text"), TypeError),
]


@pytest.mark.parametrize("call, error", ARGUMENTS)
def test_wrong_arguments(call, error):
    with pytest.raises(error):
        call()


def finished_packer():
    packer = crushlet.Packer()
    packer.finish()
    return packer


def finished_unpacker():
    unpacker = crushlet.Unpacker()
    unpacker.unpack(RUN)
    unpacker.finish()
    return unpacker


OUT_OF_ORDER = [
    ("pack after finish", lambda: finished_packer().pack(b"x"), crushlet.ERROR_ORDER),
    ("finish twice", lambda: finished_packer().finish(), crushlet.ERROR_ORDER),
    ("header before finish", lambda: crushlet.Packer().header(), crushlet.ERROR_ORDER),
    ("unpack after finish", lambda: finished_unpacker().unpack(b"x"), crushlet.ERROR_ORDER),
    ("unpacker finish twice", lambda: finished_unpacker().finish(), crushlet.ERROR_ORDER),
    ("more than the size", lambda: crushlet.Packer(10).pack(bytes(11)),
     crushlet.ERROR_SIZE_MISMATCH),
    ("less than the size", lambda: (lambda p: (p.pack(bytes(9)), p.finish()))(crushlet.Packer(10)),
     crushlet.ERROR_SIZE_MISMATCH),
    ("file short of its size", lambda: crushlet.open(io.BytesIO(), "wb", size=10).close(),
     crushlet.ERROR_SIZE_MISMATCH),
    ("size of 4 GiB", lambda: crushlet.Packer(2**32), crushlet.ERROR_TOO_LARGE),
    ("size beyond 64 bits", lambda: crushlet.Packer(2**70), crushlet.ERROR_TOO_LARGE),
]


@pytest.mark.parametrize("call, code", [case[1:] for case in OUT_OF_ORDER],
                         ids=[case[0] for case in OUT_OF_ORDER])
def test_calls_out_of_order_and_wrong_sizes(call, code):
    with pytest.raises(crushlet.CrushletError) as caught:
        call()
    assert caught.value.code == code


def test_4_gib_is_refused_before_anything_is_allocated():
    # A read-only anonymous map: its pages cost nothing, and none counts against overcommit.
    with mmap.mmap(-1, 2**32, prot=mmap.PROT_READ) as huge:
        with pytest.raises(crushlet.CrushletError) as caught:
            crushlet.pack(huge)
    assert caught.value.code == crushlet.ERROR_TOO_LARGE


def test_closed_and_wrong_direction_files():
    reader = crushlet.open(io.BytesIO(RUN))
    with pytest.raises(io.UnsupportedOperation):
        reader.write(b"x")
    reader.close()
    reader.close()  # again: nothing
    for call in (reader.read, reader.readline, reader.tell, lambda: reader.seek(0)):
        with pytest.raises(ValueError):
            call()
    writer = crushlet.open(io.BytesIO(), "wb")
    for call in (writer.read, lambda: writer.seek(0)):
        with pytest.raises(io.UnsupportedOperation):
            call()
    writer.close()
    with pytest.raises(ValueError):
        writer.write(b"x")


def test_a_file_that_cannot_seek_needs_the_size():
    class Pipe(io.RawIOBase):
        def writable(self):
            return True

    with pytest.raises(io.UnsupportedOperation):
        crushlet.open(Pipe(), "wb")


def test_backward_seek_on_a_file_that_cannot_seek():
    class Pipe(io.RawIOBase):
        def __init__(self, data):
            self._data = io.BytesIO(data)

        def readable(self):
            return True

        def readinto(self, buffer):
            return self._data.readinto(buffer)

    with crushlet.open(Pipe(crushlet.pack(bytes(300_000)))) as file:
        file.seek(200_000)
        with pytest.raises(io.UnsupportedOperation):
            file.seek(10)


def test_out_of_memory_is_memory_error():
    # In a process of its own, whose address space is capped just above what it uses.
    script = textwrap.dedent("""
        import resource, crushlet
        data = bytes(50_000_000)
        packed = crushlet.pack(bytes(1000))
        with open("/proc/self/statm") as statm:
            used = int(statm.read().split()[0]) * resource.getpagesize()
        resource.setrlimit(resource.RLIMIT_AS, (used + (4 << 20),) * 2)
        for call in (lambda: crushlet.pack(data), lambda: crushlet.Packer(),
                     lambda: crushlet.Packer(len(data))):
            try:
                call()
                print("no error")
            except MemoryError:
                print("MemoryError")
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                            check=True)
    assert result.stdout.split() == ["MemoryError"] * 3
