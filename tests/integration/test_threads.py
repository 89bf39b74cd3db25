"""One storer shared by threads: gcsfs lets the interpreter lock go while it
waits for the emulator, so the methods run interleaved."""

import concurrent.futures
import os

WORKERS = 8


def test_threads_sharing_a_storer_each_get_their_own_objects_back(storer, folder):
    def round_trip(number):
        location = f"{folder}/thread-{number}.bin"
        data = os.urandom(1000 + number) + bytes([number])
        storer.write(data, location)
        for stream in storer.get_io_stream(location):
            streamed = stream.read()
        return data, storer.read(location), streamed, storer.get_file_size(location)

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        results = list(pool.map(round_trip, range(4 * WORKERS)))

    for data, read_back, streamed, size in results:
        assert read_back == data == streamed
        assert size == len(data)


def test_threads_walking_one_tree_each_see_every_file(storer, folder):
    files = sorted("/".join([folder, *["d"] * depth, f"f{depth}.rec"]) for depth in range(5))
    for path in files:
        storer.write(b"", path)

    with concurrent.futures.ThreadPoolExecutor(WORKERS) as pool:
        listings = list(pool.map(lambda _: sorted(storer.walk_file(folder)), range(WORKERS)))

    assert listings == [sorted(files)] * WORKERS
