"""Threads: packing on several at once gives the bytes of one, the GIL is free while data is
coded, and an object shared by threads is used by one at a time."""
import random
import sys
import threading
import time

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
    # This thread notes the time while another packs. Were the GIL held through pack(), it
    # could run only just before the call or just after it (the GIL changes hands at least
    # every switch interval, here 1 ms), never in the middle third of it.
    data = INPUTS[0] * 8  # about 0.1 s of packing
    call = {}
    done = threading.Event()

    def work():
        call["start"] = time.perf_counter()
        crushlet.pack(data)
        call["end"] = time.perf_counter()
        done.set()

    interval = sys.getswitchinterval()
    sys.setswitchinterval(0.001)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        times = []
        while not done.is_set():
            times.append(time.perf_counter())
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    third = (call["end"] - call["start"]) / 3
    assert sum(call["start"] + third < moment < call["end"] - third for moment in times) > 100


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
