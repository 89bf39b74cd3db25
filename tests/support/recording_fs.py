"""A recording filesystem: a real gcsfs.GCSFileSystem subclass that logs
every call the storer makes on it, and on what it returns, into one list,
and answers what a test chooses.

    fs = RecordingFileSystem()
    fs.answers["exists"] = True            # a value
    fs.answers["info"] = lambda path: {}   # or a function of the arguments
    fs.answers["rm"] = OSError("denied")   # or an exception to raise
    fs.log  ->  [("exists", ("a",), {}), ...]

``open`` answers by default with a RecordingOpened whose stream is a
RecordingStream; both log into the same list, so the order of every call is
visible in one place.
"""

import gcsfs


def _answer(answer, args, kwargs):
    if isinstance(answer, BaseException) or (isinstance(answer, type) and issubclass(answer, BaseException)):
        raise answer
    if callable(answer):
        return answer(*args, **kwargs)
    return answer


class RecordingStream:
    """The stream an opened object hands out: reads give `content`, writes are kept."""

    def __init__(self, log, content=b""):
        self.log = log
        self.content = content
        self.written = []

    def read(self, *args):
        self.log.append(("stream.read", args, {}))
        return self.content

    def write(self, chunk):
        self.log.append(("stream.write", (len(chunk),), {}))
        self.written.append(bytes(chunk))
        return len(chunk)


class RecordingOpened:
    """The result of fs.open: a context manager logging enter and exit.

    `exit_result` is what __exit__ returns (or raises, if an exception).
    """

    def __init__(self, log, stream, exit_result=None):
        self.log = log
        self.stream = stream
        self.exit_result = exit_result
        self.exit_args = []

    def __enter__(self):
        self.log.append(("__enter__", (), {}))
        return self.stream

    def __exit__(self, *exc_info):
        self.log.append(("__exit__", exc_info, {}))
        self.exit_args.append(exc_info)
        return _answer(self.exit_result, (), {}) if isinstance(self.exit_result, BaseException) else self.exit_result


class RecordingFileSystem(gcsfs.GCSFileSystem):
    """Anonymous, never cached, never on the network: every operation the
    storer uses is answered from `answers`."""

    cachable = False

    def __init__(self, *args, **kwargs):
        kwargs.setdefault("token", "anon")
        super().__init__(*args, **kwargs)
        self.log = []
        self.answers = {}
        self.content = b""
        self.opened = []

    def _call(self, name, *args, **kwargs):
        self.log.append((name, args, kwargs))
        if name in self.answers:
            return _answer(self.answers[name], args, kwargs)
        return None

    def exists(self, path, *args, **kwargs):
        return self._call("exists", path, *args, **kwargs)

    def rm(self, path, *args, **kwargs):
        return self._call("rm", path, *args, **kwargs)

    def info(self, path, *args, **kwargs):
        return self._call("info", path, *args, **kwargs)

    def walk(self, path, *args, **kwargs):
        return self._call("walk", path, *args, **kwargs)

    def open(self, path, *args, **kwargs):
        self.log.append(("open", (path, *args), kwargs))
        if "open" in self.answers:
            return _answer(self.answers["open"], (path, *args), kwargs)
        opened = RecordingOpened(self.log, RecordingStream(self.log, self.content))
        self.opened.append(opened)
        return opened

    def names(self):
        """The names of the calls, in order."""
        return [entry[0] for entry in self.log]
