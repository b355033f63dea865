"""pack() gives the crushlet program's bytes, on any thread count, and unpack() gives the input
back; both take any buffer."""
import array
import mmap

import pytest

import crushlet
from conftest import corpus_files, generated_inputs

INPUTS = [pytest.param(path.read_bytes(), id=path.name) for path in corpus_files()]
INPUTS += [pytest.param(data, id=name) for name, data in generated_inputs().items()]


def test_the_corpus_is_there():
    assert corpus_files(), "no corpus files: set CRUSHLET_CORPUS_DIR"


@pytest.mark.parametrize("data", INPUTS)
def test_pack_gives_the_programs_bytes_and_unpack_the_input(data, program_pack):
    expected = program_pack(data)
    assert crushlet.pack(data) == expected
    assert crushlet.pack(data, threads=3) == expected
    assert crushlet.unpacked_size(expected) == len(data)
    assert crushlet.unpack(expected) == data


@pytest.mark.parametrize("kind", [bytes, bytearray, memoryview, "array", "mmap", "slice"])
def test_any_buffer_is_taken(kind, tmp_path):
    data = b"abcabcabd" * 1000
    if kind == "array":
        view = array.array("I", data)  # 4-byte items: the length in bytes counts
    elif kind == "mmap":
        view = mmap.mmap(-1, len(data))
        view.write(data)
    elif kind == "slice":
        view = memoryview(b"--" + data + b"--")[2:-2]
    else:
        view = kind(data)
    packed = crushlet.pack(view)
    assert packed == crushlet.pack(data)
    assert crushlet.unpack(kind(packed) if isinstance(kind, type) else packed) == data


def test_version():
    assert crushlet.__version__ == crushlet.library_version()
    assert [int(part) for part in crushlet.__version__.split(".")] >= [1, 1, 0]
