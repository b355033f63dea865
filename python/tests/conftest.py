"""Shared inputs of the binding's tests: the corpus, generated inputs, and the crushlet program
whose output pack() must equal byte for byte."""
import os
import random
import subprocess
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
CORPUS = Path(os.environ.get("CRUSHLET_CORPUS_DIR", REPO.parent / "shared" / "corpus"))


def corpus_files():
    return sorted(path for path in CORPUS.glob("*") if path.name != "README.md")


def generated_inputs():
    """Inputs the corpus lacks: the edges of the format and of the threaded search."""
    rng = random.Random(30)
    words = [bytes(rng.choice(b"etaoinshrdlu") for _ in range(rng.randint(1, 9)))
             for _ in range(300)]
    return {
        "empty": b"",
        "one byte": b"x",
        "two bytes": b"ab",
        "all byte values": bytes(range(256)) * 20,
        "one byte repeated": b"\0" * 100_000,
        "period of 4097": bytes(rng.getrandbits(8) for _ in range(4097)) * 5,
        "random": rng.randbytes(150_000),
        # Above 128 KiB, where more than one thread searches.
        "words": b" ".join(rng.choice(words) for _ in range(60_000)),
    }


@pytest.fixture(scope="session")
def program():
    """The crushlet program of the release build, or the one CRUSHLET_PROGRAM names."""
    named = os.environ.get("CRUSHLET_PROGRAM")
    path = Path(named) if named else REPO / "build" / "release" / "packer" / "crushlet"
    if not path.is_file():
        if named:
            pytest.fail(f"CRUSHLET_PROGRAM={named} is not a file")
        pytest.skip(f"no crushlet program at {path}: build the release preset")
    return path


@pytest.fixture
def program_pack(program, tmp_path):
    """Packs bytes with the crushlet program."""
    def run(data):
        source, target = tmp_path / "input.bin", tmp_path / "packed.lzss"
        source.write_bytes(data)
        target.unlink(missing_ok=True)
        subprocess.run([program, source, target], check=True, stdout=subprocess.DEVNULL)
        return target.read_bytes()
    return run
