# Types of the storer extension module, as its callers see it.
import io
from collections.abc import Generator
from typing import Any, BinaryIO, ClassVar

import gcsfs
from qov_storer import IOStorer

class GcsStorer(IOStorer):
    """Keeps the framework's data as objects in Cloud Storage, through gcsfs."""

    store_types: ClassVar[list[str]]
    path_separator: ClassVar[str]
    # The default project google.auth found when the module was loaded.
    project_id: ClassVar[str | None]
    fs: gcsfs.GCSFileSystem

    # With `fs`, that filesystem is used; without it, one is made from the
    # same keyword arguments. Every keyword also goes to IOStorer.
    def __init__(self, *, fs: gcsfs.GCSFileSystem = ..., **kwargs: Any) -> None: ...
    @classmethod
    def get_data_path(cls, qov_id: str, topic_id: str, table_id: str, start_seq: str) -> str:
        """A qov_id should be a bucket

        Data is then organized by : topic_id, sysid, db, schema, table_name, start_seq
        """
    def exists(self, location: str) -> bool: ...
    def walk_file(self, root_path: str) -> Generator[str, None, None]: ...
    def join(self, *args: str) -> str: ...
    def read(self, location: str) -> bytes: ...
    def write(self, data_or_io: bytes | io.IOBase, location: str) -> str: ...
    def remove(self, location: str) -> bool: ...
    def mkdir(self, path: str) -> None: ...
    # The stream stays open until the generator is resumed again, closed or dropped.
    def get_io_stream(self, location: str) -> Generator[BinaryIO, None, None]: ...
    def get_io_wb_stream(self, location: str) -> Generator[BinaryIO, None, None]: ...
    def get_file_size(self, location: str) -> int: ...
