"""What a caller sees of one action on a storer or its resumable objects,
in a form two implementations can be compared by."""


class PlainGenerators:
    """The walk and the read stream as the interpreter runs them, to compare with."""

    def __init__(self, fs):
        self.fs = fs

    def join(self, *args):
        return "/".join(args)

    def walk_file(self, root_path):
        for root, dirs, files in self.fs.walk(root_path, topdown=False):
            for name in files:
                yield self.join(root, name)

    def get_io_stream(self, location):
        with self.fs.open(location, "rb") as fp:
            yield fp


def slash_join(*args):
    return "/".join(args)


def make_walking_storer(storer_class, fs):
    """A storer whose join is an instance attribute of its own (looked up per file)."""
    storer = storer_class(fs=fs)
    storer.join = slash_join
    return storer


def outcome(action, frame_name="walk_file"):
    """("returned", value), or ("raised", type name, message, entries of `frame_name`)."""
    try:
        value = action()
    except BaseException as error:  # noqa: BLE001 - every outcome is compared
        frames = []
        tb = error.__traceback__
        while tb is not None:
            if tb.tb_frame.f_code.co_name == frame_name:
                frames.append(frame_name)
            tb = tb.tb_next
        return ("raised", type(error).__name__, str(error), frames)
    return ("returned", value)
