# Types of the storer extension module, as its callers see it. Each
# method's docstring is the summary of its page in docs/api/, which says
# more (what it costs against a real bucket, the errors in full).
import io
from collections.abc import Generator
from typing import IO, Any, BinaryIO, ClassVar

import gcsfs
from qov_storer import IOStorer

class GcsStorer(IOStorer):
    """Keeps the framework's data as objects in Cloud Storage, through gcsfs."""

    store_types: ClassVar[list[str]]
    path_separator: ClassVar[str]
    # The default project google.auth found when the module was loaded.
    project_id: ClassVar[str | None]
    fs: gcsfs.GCSFileSystem

    def __init__(self, *, fs: gcsfs.GCSFileSystem = ..., **kwargs: Any) -> None:
        """Uses the filesystem `fs`, or makes a gcsfs.GCSFileSystem from the keyword arguments.

        Every keyword also goes to IOStorer. Raises TypeError when `fs` is not a
        gcsfs.GCSFileSystem. Without `fs`, gcsfs's own errors for its arguments.
        """
    @classmethod
    def get_data_path(cls, qov_id: str, topic_id: str, table_id: str, start_seq: str) -> str:
        """The gs:// path of a table's data, in the project's data bucket.

        gs://<project_id>-morvane-data/<qov_id>/<topic_id>/<table levels>/<start_seq>,
        each level of the dotted `table_id` a folder ("_" for an empty one).
        Sends no request. TypeError when project_id is None or an argument is no str.
        """
    def exists(self, location: str) -> bool:
        """Whether an object, or a folder holding objects, is at `location`.

        One round trip (the object and a one-entry listing are asked for at
        once), none when gcsfs's listing cache already knows the folder.
        """
    def walk_file(self, root_path: str) -> Generator[str, None, None]:
        """Every object under `root_path`, as "bucket/key" paths, deepest folders first.

        Lists nothing until the first next(); then one listing request per
        folder (pages of 1,000 entries).
        """
    def join(self, *args: str) -> str:
        """The texts joined with "/". Sends no request; TypeError for an argument that is no str."""
    def read(self, location: str) -> bytes:
        """The whole object at `location`.

        One metadata request and one download. FileNotFoundError when there is no object.
        """
    def write(self, data_or_io: bytes | io.IOBase | IO[bytes], location: str) -> str:
        """Stores `data_or_io` (bytes, or a binary stream read from its start in 1 MiB pieces) at `location`.

        Returns `location`. The object appears when the upload finishes: one
        request up to gcsfs's block size (5 MiB by default), else a resumable
        upload of one request per block. TypeError for anything but bytes or
        an io.IOBase stream, before any request.
        """
    def remove(self, location: str) -> bool:
        """Deletes the object at `location` if there is one; True either way.

        An existence check (as exists()), then, for an object, a delete request.
        """
    def mkdir(self, path: str) -> None:
        """Does nothing: object storage has no folders to make. Sends no request."""
    def get_io_stream(self, location: str) -> Generator[BinaryIO, None, None]:
        """Yields the object at `location` opened for reading, and closes it when resumed again, closed or dropped.

        Opening asks for the object's metadata (FileNotFoundError when there
        is none); reads then download it in ranges of gcsfs's block size.
        """
    def get_io_wb_stream(self, location: str) -> Generator[BinaryIO, None, None]:
        """Yields a stream that writes the object at `location`, stored when the generator is resumed again, closed or dropped.

        Writes upload in blocks of gcsfs's block size, the rest as the stream
        closes; until then the object does not exist.
        """
    def get_file_size(self, location: str) -> int | None:
        """The size in bytes of the object at `location`; None when its metadata has no size.

        One metadata request, none when gcsfs's listing cache knows the object.
        FileNotFoundError when there is no object.
        """
