"""The storage methods of GcsStorer written as plain Python.

Tests run the same case through this class and through the extension and
compare what a caller can see: results, exception identity and context,
suppression, the calls made, the frames in a traceback. Where the two
differ on purpose, the test says so. Not part of the product.
"""

import io

import gcsfs
import qov_storer

PIECE = 1048576


class PlainStorer(qov_storer.IOStorer):
    project_id = "demo"

    def __init__(self, **kwargs):
        super().__init__(**kwargs)
        if "fs" in kwargs:
            if not isinstance(kwargs["fs"], gcsfs.GCSFileSystem):
                raise TypeError("GCSStorer Must have GCS based Filesystem")
            self.fs = kwargs["fs"]
        else:
            self.fs = gcsfs.GCSFileSystem(**kwargs)

    @classmethod
    def get_data_path(cls, qov_id, topic_id, table_id, start_seq):
        root = "gs://" + cls.project_id + "-morvane-data"
        table_id = "/".join(item or "_" for item in table_id.split("."))
        return "/".join([root, qov_id, topic_id, table_id, start_seq])

    def exists(self, location):
        return self.fs.exists(location)

    def join(self, *args):
        return "/".join([item for item in args])

    def read(self, location):
        with self.fs.open(location, "rb") as fp:
            return fp.read()

    def write(self, data_or_io, location):
        if isinstance(data_or_io, io.IOBase):
            with self.fs.open(location, "wb") as fp:
                data_or_io.seek(0)
                chunk = data_or_io.read(PIECE)
                while chunk:
                    fp.write(chunk)
                    chunk = data_or_io.read(PIECE)
        elif isinstance(data_or_io, bytes):
            with self.fs.open(location, "wb") as fp:
                fp.write(data_or_io)
        else:
            raise TypeError(f"data_or_io must be bytes or an io.IOBase stream, not {type(data_or_io).__name__}")
        return location

    def remove(self, location):
        if self.fs.exists(location):
            self.fs.rm(location)
        return True

    def get_file_size(self, location):
        file_info = self.fs.info(location)
        if file_info:
            return file_info.get("size")
