"""Properties over any input: it round-trips, and the streaming objects and files give the bytes
of the whole-buffer functions however the data is cut."""
import io
import shutil

from hypothesis import HealthCheck, given, settings
from hypothesis import strategies as st

import crushlet

settings.register_profile("crushlet", deadline=None, database=None,
                          suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("crushlet")

# Random bytes seldom repeat, so half the inputs are made of repeated pieces, which give the
# coder references of every length and distance.
inputs = st.one_of(
    st.binary(max_size=3000),
    st.lists(st.tuples(st.binary(min_size=1, max_size=40), st.integers(1, 300)), max_size=12)
    .map(lambda parts: b"".join(piece * count for piece, count in parts)),
)


def cut(data, draw):
    """`data` in pieces at cut points that hypothesis draws."""
    points = sorted(draw(st.lists(st.integers(0, len(data)), max_size=8)))
    return [data[start:end] for start, end in zip([0] + points, points + [len(data)])]


@given(inputs)
def test_any_bytes_round_trip(data):
    packed = crushlet.pack(data)
    assert crushlet.unpacked_size(packed) == len(data)
    assert crushlet.unpack(packed) == data


@given(inputs, st.booleans(), st.integers(1, 4), st.data())
def test_a_packer_in_any_pieces_gives_pack(data, size_known, threads, draw):
    packer = crushlet.Packer(len(data) if size_known else None, threads=threads)
    packed = b"".join(packer.pack(piece) for piece in cut(data, draw.draw)) + packer.finish()
    header = packer.header()
    if not size_known:
        assert packed[:crushlet.HEADER_SIZE] == bytes(crushlet.HEADER_SIZE)
    assert header + packed[crushlet.HEADER_SIZE:] == crushlet.pack(data)


@given(inputs, st.data())
def test_an_unpacker_in_any_pieces_gives_unpack(data, draw):
    unpacker = crushlet.Unpacker()
    unpacked = b"".join(unpacker.unpack(piece) for piece in cut(crushlet.pack(data), draw.draw))
    assert not unpacker.eof
    assert unpacked + unpacker.finish() == data
    assert unpacker.eof
    assert unpacker.unpacked_size == len(data)


@given(inputs, st.integers(1, 5000), st.sampled_from(["path", "seekable", "pipe"]))
def test_files_round_trip_with_copyfileobj(tmp_path_factory, data, chunk, target):
    destination = tmp_path_factory.mktemp("f") / "packed.lzss" if target == "path" else io.BytesIO()
    # A pipe cannot seek back for the header: it is given the size up front.
    size = len(data) if target == "pipe" else None
    writer = Unseekable(destination) if target == "pipe" else destination
    with crushlet.open(writer, "wb", size=size) as packed:
        shutil.copyfileobj(io.BytesIO(data), packed, chunk)
    stored = destination.read_bytes() if target == "path" else destination.getvalue()
    assert stored == crushlet.pack(data)

    out = io.BytesIO()
    source = destination if target == "path" else Unseekable(io.BytesIO(stored))
    with crushlet.open(source) as unpacked:
        shutil.copyfileobj(unpacked, out, chunk)
        assert unpacked.read() == b""
    assert out.getvalue() == data


class Unseekable(io.RawIOBase):
    """A pipe's end: reads or writes, never seeks."""

    def __init__(self, inner):
        self._inner = inner

    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, buffer):
        return self._inner.readinto(buffer)

    def write(self, data):
        return self._inner.write(data)
