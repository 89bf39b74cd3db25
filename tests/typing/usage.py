"""How applications call GcsStorer, for the type checker only (never run).

mypy --strict and pyright's strict mode must accept this file. The lines
marked `type: ignore[...]` are mistakes they must catch: both report an
ignore that is not needed, so a stub that stopped catching one fails the
check.
"""

import io
from collections.abc import Generator
from typing import BinaryIO

import gcsfs

from storer import GcsStorer


def make_storers() -> list[GcsStorer]:
    given = GcsStorer(fs=gcsfs.GCSFileSystem(token="anon"))
    made = GcsStorer(token="anon", project="storer-demo")
    return [given, made]


def store_table(storer: GcsStorer, records: list[bytes]) -> list[str]:
    path: str = storer.get_data_path("src1", "orders", "db1.public.items", "7")
    also: str = GcsStorer.get_data_path("src1", "orders", "db1.public.items", "7")
    assert path == also

    stored = [storer.write(records[0], storer.join(path, "part-0000.rec"))]
    stored.append(storer.write(io.BytesIO(b"".join(records)), storer.join(path, "part-0001.rec")))
    with open(__file__, "rb") as source:
        stored.append(storer.write(source, storer.join(path, "part-0002.rec")))

    for stream in storer.get_io_wb_stream(storer.join(path, "part-0003.rec")):
        written: int = stream.write(b"record\n")
        assert written == 7
    return stored


def read_back(storer: GcsStorer, path: str) -> dict[str, int]:
    sizes: dict[str, int] = {}
    for location in storer.walk_file(path):
        size = storer.get_file_size(location)
        if storer.exists(location) and size is not None:
            sizes[location] = size
    producer: Generator[BinaryIO, None, None] = storer.get_io_stream(storer.join(path, "part-0000.rec"))
    first_line: bytes = next(producer).readline()
    producer.close()
    content: bytes = storer.read(storer.join(path, "part-0001.rec"))
    assert first_line and content
    removed: bool = storer.remove(storer.join(path, "part-0001.rec"))
    assert removed
    storer.mkdir(path)
    return sizes


def copy(storer: GcsStorer, source: str, target: str) -> str:
    # A read stream is what write copies from.
    for stream in storer.get_io_stream(source):
        return storer.write(stream, target)
    raise AssertionError("get_io_stream yields once")


def class_attributes() -> tuple[list[str], str, str | None]:
    return GcsStorer.store_types, GcsStorer.path_separator, GcsStorer.project_id


def mistakes(storer: GcsStorer) -> None:
    storer.write("text is not stored", "bucket/x")  # type: ignore[arg-type]
    storer.write(bytearray(b"nor a bytearray"), "bucket/x")  # type: ignore[arg-type]
    storer.read(b"bucket/x")  # type: ignore[arg-type]
    size: str = storer.get_file_size("bucket/x")  # type: ignore[assignment]
    known: int = storer.get_file_size("bucket/x")  # type: ignore[assignment]
    data: str = storer.read("bucket/x")  # type: ignore[assignment]
    storer.get_data_path("src1", "orders", "db1.public.items", 7)  # type: ignore[arg-type]
    storer.exists()  # type: ignore[call-arg]
    GcsStorer("positional")  # type: ignore[call-arg]
    storer.join("a", 1)  # type: ignore[arg-type]
    path: int = next(storer.walk_file("bucket"))  # type: ignore[assignment]
    stream_text: str = next(storer.get_io_stream("bucket/x")).read()  # type: ignore[assignment]
    storer.copy("bucket/x", "bucket/y")  # type: ignore[attr-defined]
    del size, known, data, path, stream_text
