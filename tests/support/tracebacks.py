"""Reading tracebacks in tests."""


def frame_names(traceback):
    """The code names of a traceback's entries, outermost first."""
    names = []
    while traceback is not None:
        names.append(traceback.tb_frame.f_code.co_name)
        traceback = traceback.tb_next
    return names
