"""What a caller sees of an action on a storer or its resumable objects,
in a form that two implementations can be compared by, and `run_both`,
which runs one case through the module and through the plain model."""

import storer_model
from fake_fs import FakeFileSystem


def describe(value):
    """`value` as the same text, number or structure for both
    implementations: objects become their type's name (types their own
    name), exceptions their type and text, tracebacks "traceback"."""
    if value is None or isinstance(value, (str, bytes, bool, int)):
        return value
    if type(value) in (list, tuple):
        return type(value)(describe(item) for item in value)
    if type(value) is dict:
        return {key: describe(item) for key, item in value.items()}
    if isinstance(value, type):
        return value.__name__
    if isinstance(value, BaseException):
        return ("instance", type(value).__name__, str(value))
    if type(value).__name__ == "traceback":
        return "traceback"
    return type(value).__name__


def storer_tracebacks(error):
    """The traceback entries that the storer's own frames made (the
    module's or the model's), outermost first."""
    files = {storer_model.__file__, storer_file()}
    traceback = error.__traceback__
    while traceback is not None:
        if traceback.tb_frame.f_code.co_filename in files:
            yield traceback
        traceback = traceback.tb_next


def storer_entries(error):
    """The code names of the storer's own traceback entries."""
    return [traceback.tb_frame.f_code.co_name for traceback in storer_tracebacks(error)]


def storer_file():
    import storer

    return storer.__file__


def outcome(action):
    """("returned", the value described), or ("raised", type name, message,
    the storer's own traceback entries)."""
    try:
        value = action()
    except BaseException as error:  # noqa: BLE001 - every outcome is compared
        return ("raised", type(error).__name__, str(error), storer_entries(error))
    return ("returned", describe(value))


def run_both(GcsStorer, scenario, prepare=None):
    """Runs scenario(storer, fs) once on the module's class and once on the
    model's, each storer over a fresh FakeFileSystem (first given to
    prepare(fs), when there is one). What the scenario returns and the calls
    it made on the fakes must be equal; returns the module's record, the
    calls described."""
    records = []
    for storer_class in (GcsStorer, storer_model.GcsStorer):
        fs = FakeFileSystem()
        if prepare is not None:
            prepare(fs)
        result = scenario(storer_class(fs=fs), fs)
        records.append((result, describe(list(fs.log))))
    assert records[0] == records[1]
    return records[0]
