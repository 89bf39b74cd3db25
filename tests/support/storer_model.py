import io
import os
import google.auth
import gcsfs
from qov_storer import IOStorer

# The module as plain Python, line for line, for the tests to compare it
# with and the benchmarks to measure it against; not part of the product.
# Each method begins on its code's first line in the module; the lines of
# the statements' traceback entries are compared in test_traceback_lines.
# For __init__ to begin on 15, the class begins on 13 (the module's class
# body on 14) and its docstring and attributes share line 14.
class GcsStorer(IOStorer):
    """Google Cloud Platform Based Storer\n    """; store_types = ["gcs"]; path_separator = "/"; project_id = google.auth.default()[1]
    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        if "fs" in kwargs:
            if not isinstance(kwargs["fs"], gcsfs.GCSFileSystem):
                raise TypeError("GCSStorer Must have GCS based Filesystem")
            self.fs = kwargs["fs"]
        else:
            self.fs = gcsfs.GCSFileSystem(**kwargs)


    @classmethod
    def get_data_path(cls, qov_id: str, topic_id: str, table_id: str, start_seq: str) -> str:
        """A qov_id should be a bucket\n\n        Data is then organized by : topic_id, sysid, db, schema, table_name, start_seq\n        """
        root = "gs://" + cls.project_id + "-morvane-data"
        # Each level of the dotted table name becomes a folder; an empty
        # level becomes "_".
        table_id = "/".join(item or "_" for item in table_id.split("."))
        return "/".join([root, qov_id, topic_id, table_id, start_seq])

    def exists(self, location: str):
        return self.fs.exists(location)

    def walk_file(self, root_path):
        for root, dirs, files in self.fs.walk(root_path, topdown=False):
            for name in files:
                yield self.join(root, name)

    def join(self, *args):
        return "/".join([item for item in args])

    def read(self, location: str) -> bytes:
        with self.fs.open(location, "rb") as fp:
            return fp.read()

    def write(self, data_or_io, location: str) -> str:
        if isinstance(data_or_io, io.IOBase):
            with self.fs.open(location, "wb") as fp:
                data_or_io.seek(0)
                chunk = data_or_io.read(1048576)
                while chunk:
                    fp.write(chunk)
                    chunk = data_or_io.read(1048576)
        elif isinstance(data_or_io, bytes):
            with self.fs.open(location, "wb") as fp: fp.write(data_or_io)
        else:
            raise TypeError(f"data_or_io must be bytes or an io.IOBase stream, not {type(data_or_io).__name__}")
        return location
    def remove(self, location: str) -> bool:
        if self.fs.exists(location):
            self.fs.rm(location)
        return True

    # Object storage has no directories to make: mkdir only binds its
    # arguments.
    def mkdir(self, path: str):
        pass

    def get_io_stream(self, location: str):
        with self.fs.open(location, "rb") as fp:
            yield fp

    def get_io_wb_stream(self, location: str):
        with self.fs.open(location, "wb") as fp:
            yield fp

    def get_file_size(self, location: str) -> int:
        file_info = self.fs.info(location)
        if file_info:
            return file_info.get("size")
