"""Threads: packing on several at once gives the bytes of one, the GIL is free while data is
coded, and an object shared by threads is used by one at a time."""
import random
import threading

import crushlet

rng = random.Random(7)
INPUTS = [bytes(rng.choice(b"abcdefgh") for _ in range(300_000)), rng.randbytes(200_000),
          b"spam and eggs " * 30_000]


def run_all(work):
    """Runs each of the callables on a thread of its own, all at once; their results in order."""
    results = [None] * len(work)
    start = threading.Barrier(len(work))

    def run(index):
        start.wait()
        results[index] = work[index]()

    threads = [threading.Thread(target=run, args=(index,)) for index in range(len(work))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results


def test_packing_on_threads_at_once_gives_the_bytes_of_one():
    expected = [crushlet.pack(data) for data in INPUTS]

    def by_packer(data, threads):
        packer = crushlet.Packer(threads=threads)
        packed = packer.pack(data[:123_457]) + packer.pack(data[123_457:]) + packer.finish()
        return packer.header() + packed[crushlet.HEADER_SIZE:]

    work = [lambda data=data: crushlet.pack(data) for data in INPUTS]
    work += [lambda data=data: crushlet.pack(data, threads=3) for data in INPUTS]
    work += [lambda data=data: by_packer(data, 2) for data in INPUTS]
    assert run_all(work) == expected * 3
    work = [lambda packed=packed: crushlet.unpack(packed) for packed in expected] * 2
    assert run_all(work) == INPUTS * 2


def test_the_gil_is_released_while_packing():
    data = INPUTS[0] * 2  # long enough that a thread holding the GIL would stall the counter
    done = threading.Event()
    worker = threading.Thread(target=lambda: (crushlet.pack(data), done.set()))
    worker.start()
    turns = 0
    while not done.is_set():
        turns += 1
    worker.join()
    assert turns > 10_000


def test_a_shared_packer_takes_turns():
    # Four threads hand one packer the same piece, so the input is the same whatever their
    # order; which call returns which packed bytes is not fixed, but the calls must not overlap
    # and the sizes must add up to the packed file's.
    piece = INPUTS[0][:50_000]
    packer = crushlet.Packer(threads=2)
    outputs = []
    run_all([lambda: outputs.extend(packer.pack(piece) for _ in range(6))] * 4)
    packed = b"".join(outputs) + packer.finish()
    assert len(packed) == len(crushlet.pack(piece * 24))
    assert packer.header() == crushlet.pack(piece * 24)[:crushlet.HEADER_SIZE]
