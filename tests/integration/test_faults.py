"""Bad input stops before the emulator; an emulator that exits or stops
answering makes the calls fail with gcsfs's errors, and soon."""

import contextlib
import io
import signal
from types import SimpleNamespace

import fsspec
import fsspec.exceptions
import gcsfs
import pytest
from gcsfs.retry import retry_request

from storage_emulator import StorageEmulator


@pytest.mark.parametrize(
    "fs",
    [None, "gs://bucket", fsspec.filesystem("memory", skip_instance_cache=True), gcsfs.GCSFileSystem],
    ids=["None", "a URL", "another kind of filesystem", "the class itself"],
)
def test_construction_refuses_what_is_not_a_gcs_filesystem(GcsStorer, emulator, fs):
    requests_before = len(emulator.requests())

    with pytest.raises(TypeError, match=r"^GCSStorer Must have GCS based Filesystem$"):
        GcsStorer(fs=fs)

    assert len(emulator.requests()) == requests_before


@pytest.mark.parametrize(
    "data",
    [bytearray(b"data"), memoryview(b"data"), "data", None, [b"data"]],
    ids=["bytearray", "memoryview", "str", "None", "list"],
)
def test_write_refuses_unsupported_data_before_opening_anything(storer, folder, emulator, fresh_fs, data):
    location = f"{folder}/refused.bin"
    requests_before = len(emulator.requests())

    with pytest.raises(TypeError) as raised:
        storer.write(data, location)

    assert str(raised.value) == f"data_or_io must be bytes or an io.IOBase stream, not {type(data).__name__}"
    assert len(emulator.requests()) == requests_before
    assert not fresh_fs().exists(location)


class FailFastFileSystem(gcsfs.GCSFileSystem):
    """gcsfs with one attempt per request.

    gcsfs fixes its retries (six attempts, about half a minute of back-off
    for a refused connection) when its request method is defined, and no
    argument of GCSFileSystem changes them; this subclass decorates the
    same request method again with a single attempt, so a dead endpoint
    fails each call at once with the exception gcsfs would give last.
    """

    _request = retry_request(retries=1)(gcsfs.GCSFileSystem._request.__wrapped__)


@pytest.fixture
def dead_storage(GcsStorer, emulator_kind):
    """A storer whose emulator held an object, then exited.

    Besides the storer: its filesystem, for comparison; the stored location;
    and a read and a write stream object with their streams, handed out
    while the emulator ran.
    """
    with StorageEmulator(emulator_kind) as doomed:
        fs = FailFastFileSystem(
            token="anon", endpoint_url=doomed.endpoint, skip_instance_cache=True, use_listings_cache=False
        )
        fs.mkdir("doomed")
        storer = GcsStorer(fs=fs)
        location = storer.write(b"stored before the stop", "doomed/record.bin")
        reading = storer.get_io_stream(location)
        read_stream = next(reading)
        writing = storer.get_io_wb_stream("doomed/unfinished.bin")
        write_stream = next(writing)
        write_stream.write(b"never uploaded")

        doomed.kill()

        yield SimpleNamespace(
            storer=storer,
            fs=fs,
            location=location,
            reading=reading,
            read_stream=read_stream,
            writing=writing,
            write_stream=write_stream,
        )

        # Left suspended, the write stream's exit would fail at finalisation
        # (its upload cannot reach anyone) and be reported as unraisable.
        with contextlib.suppress(Exception):
            writing.close()


@pytest.mark.parametrize(
    "through_storer, plain",
    [
        pytest.param(lambda s, location: s.read(location), lambda fs, location: fs.open(location, "rb"), id="read"),
        pytest.param(
            lambda s, location: s.write(b"new", location),
            lambda fs, location: fs.pipe_file(location, b"new"),
            id="write bytes",
        ),
        pytest.param(
            lambda s, location: s.write(io.BytesIO(b"new"), location),
            lambda fs, location: fs.pipe_file(location, b"new"),
            id="write stream",
        ),
        pytest.param(lambda s, location: s.exists(location), lambda fs, location: fs.exists(location), id="exists"),
        pytest.param(lambda s, location: s.remove(location), lambda fs, location: fs.exists(location), id="remove"),
        pytest.param(lambda s, location: s.get_file_size(location), lambda fs, location: fs.info(location), id="get_file_size"),
        pytest.param(
            lambda s, location: next(s.get_io_stream(location)),
            lambda fs, location: fs.open(location, "rb"),
            id="get_io_stream",
        ),
    ],
)
def test_calls_on_an_emulator_that_has_exited_fail_with_the_filesystems_exception(dead_storage, through_storer, plain):
    with pytest.raises(Exception) as expected:
        plain(dead_storage.fs, dead_storage.location)

    with pytest.raises(type(expected.value)) as raised:
        through_storer(dead_storage.storer, dead_storage.location)

    assert str(raised.value) == str(expected.value)


def test_open_streams_fail_when_the_emulator_exits_under_them(dead_storage):
    with pytest.raises(Exception) as expected:
        dead_storage.fs.info(dead_storage.location)
    failure = type(expected.value)

    with pytest.raises(failure):
        dead_storage.read_stream.read()
    with pytest.raises(StopIteration):
        next(dead_storage.reading)  # exiting a read stream needs no request

    with pytest.raises(failure):
        next(dead_storage.writing)  # the exit uploads what was written, and cannot
    with pytest.raises(StopIteration):
        next(dead_storage.writing)


def test_walk_over_an_emulator_that_has_exited_ends_as_the_filesystems_walk_does(dead_storage):
    # gcsfs's walk leaves out what it cannot list (its on_error="omit"), so
    # an unreachable bucket walks as an empty one: nothing to hand out.
    storer, fs = dead_storage.storer, dead_storage.fs
    expected = [storer.join(root, name) for root, _dirs, names in fs.walk("doomed", topdown=False) for name in names]

    assert list(storer.walk_file("doomed")) == expected == []


@pytest.fixture(params=["fs given", "fs from keywords"])
def frozen_storer(request, GcsStorer, emulator_kind):
    """A storer whose emulator held an object, then stopped answering.

    The emulator process is suspended: connections are accepted and never
    served. `requests_timeout`, an argument of GCSFileSystem, bounds each
    request, and gcsfs does not retry a timeout.
    """
    with StorageEmulator(emulator_kind) as frozen:
        options = {"token": "anon", "endpoint_url": frozen.endpoint, "requests_timeout": 1}
        options.update(skip_instance_cache=True, use_listings_cache=False)
        if request.param == "fs given":
            storer = GcsStorer(fs=gcsfs.GCSFileSystem(**options))
        else:
            storer = GcsStorer(**options)
        storer.fs.mkdir("frozen")
        storer.write(b"stored before the stop", "frozen/record.bin")
        frozen.suspend()
        try:
            yield storer
        finally:
            frozen.resume()


@pytest.mark.skipif(not hasattr(signal, "SIGSTOP"), reason="suspends a process with SIGSTOP")
@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda s: s.read("frozen/record.bin"), id="read"),
        pytest.param(lambda s: s.write(b"new", "frozen/new.bin"), id="write"),
        pytest.param(lambda s: s.exists("frozen/record.bin"), id="exists"),
        pytest.param(lambda s: next(s.get_io_stream("frozen/record.bin")), id="get_io_stream"),
    ],
)
def test_calls_on_an_emulator_that_stopped_answering_time_out(frozen_storer, call):
    with pytest.raises(fsspec.exceptions.FSTimeoutError):
        call(frozen_storer)
