"""Open streams and the tree walk through a real gcsfs filesystem."""

import gc
import os

import pytest

MIB = 1 << 20


def test_write_stream_object_appears_once_the_stream_object_is_exhausted(storer, folder, fresh_fs):
    location = f"{folder}/streamed.bin"
    chunks = [os.urandom(3 * MIB), b"", os.urandom(4 * MIB + 17), os.urandom(2 * MIB)]
    producer = storer.get_io_wb_stream(location)

    stream = next(producer)
    for chunk in chunks:
        stream.write(chunk)
    assert not fresh_fs().exists(location)  # nothing is committed while the stream is open

    with pytest.raises(StopIteration):
        next(producer)

    assert fresh_fs().cat_file(location) == b"".join(chunks)
    assert stream.closed


def test_write_stream_in_a_for_loop_commits_at_the_loops_end(storer, folder):
    location = f"{folder}/records.txt"
    lines = [f"record {number}\n".encode() for number in range(1000)]

    for stream in storer.get_io_wb_stream(location):
        for line in lines:
            stream.write(line)

    assert storer.read(location) == b"".join(lines)


def test_closing_a_write_stream_object_commits_what_was_written(storer, folder):
    # close() exits the stream with GeneratorExit, and gcsfs's exit still
    # finishes the upload of what it was given.
    location = f"{folder}/closed.bin"
    producer = storer.get_io_wb_stream(location)
    next(producer).write(b"kept")

    producer.close()

    assert storer.read(location) == b"kept"


def test_read_stream_is_positioned_and_seekable(storer, folder):
    location = f"{folder}/record.bin"
    storer.write(bytes(range(256)) * 64, location)
    producer = storer.get_io_stream(location)

    stream = next(producer)
    assert stream.read(4) == bytes([0, 1, 2, 3])
    stream.seek(-2, os.SEEK_END)
    assert stream.read() == bytes([254, 255])

    with pytest.raises(StopIteration):
        next(producer)
    assert stream.closed


def _nested_tree(folder):
    return [
        f"{folder}/top.rec",
        f"{folder}/a/one.rec",
        f"{folder}/a/two.rec",
        f"{folder}/a/b/deep.rec",
        f"{folder}/a/b/c/deeper.rec",
        f"{folder}/d/other.rec",
    ]


def test_walk_file_lists_every_file_of_a_nested_tree_once(storer, folder):
    files = _nested_tree(folder)
    for path in files:
        storer.write(path.encode(), path)

    listed = list(storer.walk_file(folder))

    assert sorted(listed) == sorted(files)
    assert len(listed) == len(set(listed))
    for path in listed:
        assert storer.read(path) == path.encode()


def test_walk_file_follows_the_filesystems_bottom_up_walk(storer, folder, fresh_fs):
    # The order a Python generator over fs.walk(root, topdown=False) gives.
    for path in _nested_tree(folder):
        storer.write(b"", path)

    expected = [
        storer.join(root, name) for root, _dirs, names in fresh_fs().walk(folder, topdown=False) for name in names
    ]

    assert list(storer.walk_file(folder)) == expected
    assert expected.index(f"{folder}/a/b/c/deeper.rec") < expected.index(f"{folder}/a/one.rec")


def test_walk_file_takes_a_gs_url(storer, folder):
    storer.write(b"x", f"{folder}/one.rec")

    assert list(storer.walk_file(f"gs://{folder}")) == [f"{folder}/one.rec"]


def test_walk_file_over_a_missing_folder_lists_nothing(storer, folder):
    assert list(storer.walk_file(f"{folder}/nothing-here")) == []


def test_walk_file_sees_objects_written_after_an_earlier_walk(storer, folder):
    storer.write(b"1", f"{folder}/first.rec")
    assert list(storer.walk_file(folder)) == [f"{folder}/first.rec"]

    storer.write(b"2", f"{folder}/second.rec")

    assert sorted(storer.walk_file(folder)) == [f"{folder}/first.rec", f"{folder}/second.rec"]


def test_exception_thrown_into_a_write_stream_object_reaches_the_caller(storer, folder):
    # gcsfs's exit does not suppress; it still finishes the upload, so what
    # was written before the failure is stored.
    location = f"{folder}/abandoned.bin"
    producer = storer.get_io_wb_stream(location)
    next(producer).write(b"partial")
    failure = ValueError("the producer gave up")

    with pytest.raises(ValueError) as raised:
        producer.throw(failure)

    assert raised.value is failure
    assert storer.read(location) == b"partial"


def test_dropping_a_suspended_write_stream_object_still_exits_the_stream(storer, folder):
    location = f"{folder}/dropped.bin"
    producer = storer.get_io_wb_stream(location)
    next(producer).write(b"kept through finalisation")

    del producer
    gc.collect()

    assert storer.read(location) == b"kept through finalisation"


def test_stream_objects_keep_their_storer_alive(GcsStorer, fresh_fs, folder):
    location = f"{folder}/record.bin"
    GcsStorer(fs=fresh_fs()).write(b"content", location)

    producer = GcsStorer(fs=fresh_fs()).get_io_stream(location)  # the only reference to its storer
    gc.collect()

    assert next(producer).read() == b"content"
    producer.close()


def test_several_streams_open_at_once_stay_apart(storer, folder):
    names = [f"{folder}/{letter}.txt" for letter in "abc"]
    writers = [storer.get_io_wb_stream(name) for name in names]
    streams = [next(writer) for writer in writers]
    for round_number in range(3):
        for name, stream in zip(names, streams):
            stream.write(f"{name[-5]}{round_number};".encode())
    for writer in reversed(writers):
        writer.close()

    readers = [storer.get_io_stream(name) for name in names]
    contents = [next(reader).read() for reader in readers]
    for reader in readers:
        reader.close()

    assert contents == [b"a0;a1;a2;", b"b0;b1;b2;", b"c0;c1;c2;"]
