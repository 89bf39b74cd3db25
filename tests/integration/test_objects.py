"""Single objects through a real gcsfs filesystem and the emulator."""

import io
import os

import pytest

MIB = 1 << 20

# More than two of gcsfs's 5 MiB upload blocks, and not a whole number of
# the storer's 1 MiB copy pieces.
LARGE = 11 * MIB + 12345


def test_written_bytes_read_back_unchanged(storer, folder, fresh_fs):
    location = f"{folder}/record.bin"
    data = os.urandom(4096) + b"\0\r\n" * 7

    assert storer.write(data, location) is location

    assert storer.read(location) == data
    assert fresh_fs().cat_file(location) == data


def test_large_stream_written_in_pieces_reads_back_byte_for_byte(storer, folder, fresh_fs):
    location = f"{folder}/large.bin"
    data = os.urandom(LARGE)
    source = io.BytesIO(data)
    source.seek(0, io.SEEK_END)  # the copy starts from the beginning whatever the position

    assert storer.write(source, location) is location

    assert fresh_fs().info(location)["size"] == LARGE
    assert storer.read(location) == data
    assert not source.closed


def test_large_object_reads_back_through_read_stream(storer, folder):
    location = f"{folder}/large.bin"
    data = os.urandom(LARGE)
    storer.write(io.BytesIO(data), location)

    pieces = []
    for stream in storer.get_io_stream(location):
        while piece := stream.read(3 * MIB):
            pieces.append(piece)

    assert b"".join(pieces) == data


def test_empty_stream_and_empty_bytes_store_empty_objects(storer, folder, fresh_fs):
    storer.write(io.BytesIO(), f"{folder}/from-stream")
    storer.write(b"", f"{folder}/from-bytes")

    assert storer.read(f"{folder}/from-stream") == b""
    assert storer.read(f"{folder}/from-bytes") == b""
    assert storer.get_file_size(f"{folder}/from-stream") == 0


def test_write_replaces_an_existing_object(storer, folder):
    location = f"{folder}/record.bin"
    storer.write(b"first version, longer", location)
    storer.write(b"second", location)

    assert storer.read(location) == b"second"


def test_file_size_is_the_stored_length(storer, folder):
    location = f"{folder}/sized.bin"
    storer.write(b"x" * 1234, location)

    assert storer.get_file_size(location) == 1234


def test_exists_follows_the_object(storer, folder):
    location = f"{folder}/record.bin"
    assert storer.exists(location) is False

    storer.write(b"data", location)

    assert storer.exists(location) is True


def test_remove_deletes_and_a_second_remove_is_harmless(storer, folder, fresh_fs, emulator):
    location = f"{folder}/record.bin"
    storer.write(b"data", location)

    assert storer.remove(location) is True
    assert not fresh_fs().exists(location)
    assert storer.exists(location) is False

    deletes_before = [line for line in emulator.requests() if line.startswith("DELETE")]
    assert storer.remove(location) is True
    deletes_after = [line for line in emulator.requests() if line.startswith("DELETE")]
    assert deletes_after == deletes_before  # a missing object is not deleted again


def test_mkdir_leaves_the_bucket_alone(storer, folder, fresh_fs, emulator):
    requests_before = len(emulator.requests())

    assert storer.mkdir(f"{folder}/directory") is None

    assert len(emulator.requests()) == requests_before
    assert not fresh_fs().exists(f"{folder}/directory")


@pytest.mark.parametrize(
    "through_storer, plain",
    [
        pytest.param(
            lambda storer, location: storer.read(location),
            lambda fs, location: fs.open(location, "rb"),
            id="read",
        ),
        pytest.param(
            lambda storer, location: next(storer.get_io_stream(location)),
            lambda fs, location: fs.open(location, "rb"),
            id="get_io_stream",
        ),
        pytest.param(
            lambda storer, location: storer.get_file_size(location),
            lambda fs, location: fs.info(location),
            id="get_file_size",
        ),
    ],
)
def test_missing_object_gives_the_filesystems_own_error(storer, folder, fresh_fs, through_storer, plain):
    location = f"{folder}/missing.bin"
    with pytest.raises(FileNotFoundError) as expected:
        plain(fresh_fs(), location)

    with pytest.raises(FileNotFoundError) as raised:
        through_storer(storer, location)

    assert type(raised.value) is type(expected.value)
    assert raised.value.args == expected.value.args
    assert any("gcsfs" in str(entry.path) for entry in raised.traceback)  # raised inside gcsfs, not remade
