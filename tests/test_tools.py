"""The interpreter's tools on the storer as on a Python class: profile and
trace functions, cProfile, `python -m profile` of an import, mock's
autospec and the docstrings under -OO; each compared with the plain model
doing the same thing."""

import cProfile
import inspect
import json
import pathlib
import pstats
import sys
import textwrap
import types
from unittest import mock

import pytest

import storer_model
from fake_fs import FakeFileSystem
from outcomes import describe, outcome, storer_file, storer_tracebacks
from safe_environment import run_python

# sys.monitoring, which 3.12's cProfile listens to, came with 3.12.
has_monitoring = sys.version_info >= (3, 12)


def storer_files():
    return {storer_model.__file__, storer_file()}


# label: storer -> calls on it
SCENARIOS = {
    "a plain call": lambda s: s.exists("loc"),
    "a failing call": lambda s: s.get_file_size(None),
    "a stream's cycle": lambda s: list(s.get_io_stream("loc")),
    "a stream closed when suspended": lambda s: next(s.get_io_stream("loc")) and None,
    "the walk": lambda s: list(s.walk_file("root")),
    "a walk closed at its yield": lambda s: closed_after_first(s.walk_file("root")),
    "a data path's levels": lambda s: type(s).get_data_path("q", "t", "a..b", "1"),
    "a data path's failing level": lambda s: type(s).get_data_path("q", "t", Levels(["a", Falsy(), "b"]), "1"),
}


def closed_after_first(resumable):
    next(resumable)
    resumable.close()


class Levels(str):
    """A table name whose split gives the items listed."""

    def __new__(cls, items):
        made = super().__new__(cls, ".".join(map(str, items)))
        made.items = items
        return made

    def split(self, separator):
        return self.items


class Falsy:
    def __bool__(self):
        raise ZeroDivisionError("no truth")


def storer_of(cls):
    fs = FakeFileSystem(exists=True, walk=[("root", [], ["a", "b"])])
    fs.answers["info"] = lambda location: {"size": 1} if location else 1 / 0
    return cls(fs=fs)


def events_of(cls, scenario, install):
    """The events of the storer's own frames, as (event, code name, arg)."""
    events = []

    def hook(frame, event, arg):
        # Line events and the c_call events of the builtins it calls come
        # from bytecode the module does not have.
        if frame.f_code.co_filename in storer_files() and event in ("call", "return", "exception"):
            # The inner steps' values are the module's own (a list step
            # builds no list); their events are compared without them.
            inner = frame.f_code.co_name.startswith("<")
            events.append((event, frame.f_code.co_name, None if inner else describe(arg)))
        return hook

    storer = storer_of(cls)
    install(hook)
    try:
        SCENARIOS[scenario](storer)
    except ZeroDivisionError:
        pass
    finally:
        install(None)
    return events


@pytest.mark.parametrize("install", [sys.setprofile, sys.settrace], ids=["setprofile", "settrace"])
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_profile_and_trace_functions_see_the_methods(GcsStorer, scenario, install):
    ours = events_of(GcsStorer, scenario, install)
    model = events_of(storer_model.GcsStorer, scenario, install)
    assert ours and ours == model


def monitored_events_of(cls, scenario):
    """The sys.monitoring events of the storer's own code objects, as
    (event, code name), for a tool listening to every start and end."""
    monitoring = sys.monitoring
    events = monitoring.events
    wanted = {name: getattr(events, name) for name in
              ("PY_START", "PY_RESUME", "PY_THROW", "PY_RETURN", "PY_YIELD", "PY_UNWIND", "RAISE")}
    tool = monitoring.DEBUGGER_ID
    seen = []
    monitoring.use_tool_id(tool, "storer tests")
    try:
        for name, event in wanted.items():
            def record(code, *_, name=name):
                if code.co_filename in storer_files():
                    seen.append((name, code.co_name))
            monitoring.register_callback(tool, event, record)
        storer = storer_of(cls)
        monitoring.set_events(tool, sum(wanted.values()))
        try:
            SCENARIOS[scenario](storer)
        except ZeroDivisionError:
            pass
        finally:
            monitoring.set_events(tool, 0)
    finally:
        for event in wanted.values():
            monitoring.register_callback(tool, event, None)
        monitoring.free_tool_id(tool)
    return seen


@pytest.mark.skipif(not has_monitoring, reason="sys.monitoring came with 3.12")
@pytest.mark.parametrize("scenario", SCENARIOS)
def test_sys_monitoring_tools_see_the_methods(GcsStorer, scenario):
    ours = monitored_events_of(GcsStorer, scenario)
    assert ours and ours == monitored_events_of(storer_model.GcsStorer, scenario)


def profiled_workload(storer):
    """Calls of most kinds: plain, with a `with`, resumable, one that makes
    a generator expression (asked three times per call), one that only
    binds its arguments."""
    return [storer.exists("a"), storer.read("b"), storer.read("c"), list(storer.walk_file("root")),
            [type(storer).get_data_path("q", "t", "a.b", "1") for _ in range(4)], storer.mkdir("p")]


def profiled(cls):
    storer = storer_of(cls)
    profile = cProfile.Profile()
    profile.runcall(profiled_workload, storer)
    stats = pstats.Stats(profile).stats
    return sorted((line, name, calls) for (file, line, name), (calls, *_) in stats.items() if file in storer_files())


def test_cprofile_lists_each_method_with_its_calls(GcsStorer):
    ours, model = profiled(GcsStorer), profiled(storer_model.GcsStorer)
    assert (45, "read", 2) in ours
    assert ours == model


def test_python_m_profile_of_a_script_importing_the_module(tmp_path):
    script = tmp_path / "uses_storer.py"
    script.write_text("import storer\nprint(storer.GcsStorer.get_data_path('q', 't', 'a.b', '1'))\n")
    done = run_python(f"""
        import runpy, sys
        sys.argv = ["profile", {str(script)!r}]
        runpy.run_module("profile", run_name="__main__")
    """)
    assert "gs://" in done.stdout and "storer.py:25(get_data_path)" in done.stdout.replace("\\", "/")



def autospec_outcomes(cls, instance):
    spec = mock.create_autospec(cls, instance=instance)
    outcomes = {}
    for name in ("exists", "read", "write", "remove", "mkdir", "join", "walk_file", "get_io_stream",
                 "get_io_wb_stream", "get_file_size", "get_data_path"):
        for args in ((), ("a",), ("a", "b"), ("a", "b", "c", "d")):
            try:
                getattr(spec, name)(*args)
                outcomes[name, args] = "accepted"
            except TypeError as error:
                outcomes[name, args] = str(error)
        try:
            getattr(spec, name)(nowhere=1)
            outcomes[name, "keyword"] = "accepted"
        except TypeError as error:
            outcomes[name, "keyword"] = str(error)
    return outcomes


@pytest.mark.parametrize("instance", [False, True], ids=["class", "instance"])
def test_autospec_enforces_every_methods_signature(GcsStorer, instance):
    ours = autospec_outcomes(GcsStorer, instance)
    assert ours == autospec_outcomes(storer_model.GcsStorer, instance)
    assert ours["read", ()] == "missing a required argument: 'location'"


def test_minus_OO_leaves_no_docstrings():
    code = textwrap.dedent("""
        import sys, storer, storer_model
        for cls in (storer.GcsStorer, storer_model.GcsStorer):
            print(sorted(name for name, value in vars(cls).items()
                         if callable(getattr(value, "__func__", value))
                         and getattr(value, "__doc__", None) is not None),
                  cls.__doc__, "__doc__" in vars(cls), sys.modules[cls.__module__].__doc__)
    """)
    done = run_python("import sys, subprocess\n"
                      f"print(subprocess.run([sys.executable, '-OO', '-c', {code!r}],"
                      " capture_output=True, text=True, check=True).stdout)")
    ours, model = done.stdout.strip().splitlines()
    assert ours == model


def test_methods_pass_for_functions_where_tools_ask_their_class(GcsStorer):
    for name in ("read", "walk_file", "__init__"):
        method = vars(GcsStorer)[name]
        assert inspect.isfunction(method) and isinstance(method, types.FunctionType)
        assert method.__class__ is types.FunctionType
    with pytest.raises(TypeError) as refused:
        GcsStorer.read.__class__ = object
    with pytest.raises(TypeError) as refused_by_a_function:
        storer_model.GcsStorer.read.__class__ = object
    assert type(refused.value) is type(refused_by_a_function.value)


COVERAGE_CORES = ["pytrace", "ctrace"] + (["sysmon"] if sys.version_info >= (3, 12) else [])

COVERED_SCRIPT = """\
import NAME
storer = NAME.GcsStorer
total = 0
for step in range(3):
    total += step
def report():
    return storer.get_data_path("q", "t", "a.b", str(total))
report()
"""


def coverage_of_a_script_importing(name, core, tmp_path):
    """coverage run of a script that imports `name`, as its command line
    runs it with the core chosen: the script's lines that ran."""
    script = tmp_path / f"uses_{name}.py"
    script.write_text(COVERED_SCRIPT.replace("NAME", name))
    data, out = tmp_path / f"{name}.coverage", tmp_path / f"{name}.json"
    for arguments in (["run", f"--data-file={data}", f"--include={script}", str(script)],
                      ["json", f"--data-file={data}", "-o", str(out)]):
        run_python(f"""
            import runpy, sys
            sys.argv = ["coverage", *{arguments!r}]
            try:
                runpy.run_module("coverage", run_name="__main__")
            except SystemExit as end:
                assert not end.code, end.code
        """, env={"COVERAGE_CORE": core})
    measured = json.loads(out.read_text())["files"]
    assert list(measured) == [str(script)] or [pathlib.Path(file).name for file in measured] == [script.name]
    (summary,) = measured.values()
    return summary["executed_lines"], summary["summary"]["percent_covered"]


@pytest.mark.parametrize("core", COVERAGE_CORES)
def test_coverage_of_a_script_importing_the_module(core, tmp_path):
    ours = coverage_of_a_script_importing("storer", core, tmp_path)
    assert ours == coverage_of_a_script_importing("storer_model", core, tmp_path)
    assert ours[1] == 100.0


def first_starts_of(cls):
    """A tool that counts each code object's first start and then disables
    the event for that code, before and after restarting its events; in
    between, another tool changes its events, which leaves disabled events
    off."""
    monitoring = sys.monitoring
    tool, other = monitoring.PROFILER_ID, monitoring.DEBUGGER_ID
    seen = []

    def started(code, offset):
        if code.co_filename in storer_files():
            seen.append(code.co_name)
        return monitoring.DISABLE

    storer = storer_of(cls)
    monitoring.use_tool_id(tool, "storer tests")
    try:
        monitoring.register_callback(tool, monitoring.events.PY_START, started)
        monitoring.set_events(tool, monitoring.events.PY_START)
        monitoring.use_tool_id(other, "storer tests")
        for _ in range(2):
            storer.exists("a"), storer.read("b"), storer.exists("c"), storer.get_file_size("d"), storer.read("e")
            monitoring.set_events(other, monitoring.events.PY_RETURN)
            storer.exists("a"), storer.read("b")
            monitoring.set_events(other, 0)
            seen.append("restarted")
            monitoring.restart_events()
        monitoring.set_events(tool, 0)
    finally:
        if monitoring.get_tool(other) is not None:
            monitoring.set_events(other, 0)
            monitoring.free_tool_id(other)
        monitoring.register_callback(tool, monitoring.events.PY_START, None)
        monitoring.free_tool_id(tool)
    return seen


@pytest.mark.skipif(not has_monitoring, reason="sys.monitoring came with 3.12")
def test_a_tool_disables_an_event_for_one_method_at_a_time(GcsStorer):
    ours = first_starts_of(GcsStorer)
    assert ours == first_starts_of(storer_model.GcsStorer)
    assert ours.count("read") == 2


# label: storer -> an object the call makes
ALLOCATING_CALLS = {
    "join of texts": lambda s: s.join("bucket", "dir", "name"),
    "get_data_path": lambda s: type(s).get_data_path("q", "t", "a.b", "1"),
    "a walk's path": lambda s: next(s.walk_file("root")),
}


def allocated_where(cls, label):
    """The innermost frame tracemalloc records for the object the call
    makes: the storer's file (either), and the line."""
    import tracemalloc

    storer = storer_of(cls)
    ALLOCATING_CALLS[label](storer)  # warmed first, as a cache would be
    tracemalloc.start(5)
    try:
        made = ALLOCATING_CALLS[label](storer)
        traceback = tracemalloc.get_object_traceback(made)
    finally:
        tracemalloc.stop()
    innermost = traceback[-1]  # the most recent frame
    return innermost.filename in storer_files(), innermost.lineno


@pytest.mark.parametrize("label", ALLOCATING_CALLS)
def test_tracemalloc_attributes_what_a_method_makes_to_it(GcsStorer, label):
    ours, model = allocated_where(GcsStorer, label), allocated_where(storer_model.GcsStorer, label)
    assert ours[0] and model[0]
    # get_data_path's frame names its first line for each of its statements
    # (test_traceback_lines.NOT_YET).
    assert ours[1] == model[1] or label == "get_data_path"


def traced_stream_objects(cls):
    """What tracemalloc tells of stream objects made while it traces, after
    others were made and dropped before it started: where one was made (the
    innermost frame), and the traced memory that making and dropping each
    of the later ones leaves behind (the first traced call may fill lazy
    caches)."""
    import tracemalloc

    storer = storer_of(cls)
    for _ in range(3):
        storer.get_io_stream("loc")
    tracemalloc.start(5)
    try:
        made = storer.get_io_stream("loc")
        innermost = tracemalloc.get_object_traceback(made)[-1]
        where = (innermost.filename, innermost.lineno)
        del made, innermost
        left = [0] * 3
        for i in range(3):
            before = tracemalloc.get_traced_memory()[0]
            storer.get_io_stream("loc")
            left[i] = tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()
    return where, left


def test_tracemalloc_sees_every_stream_object_made_and_freed(GcsStorer):
    ours = traced_stream_objects(GcsStorer)
    assert ours == traced_stream_objects(storer_model.GcsStorer)
    assert ours[1] == [0, 0, 0]


# label: the storer's call whose call event the function refuses
REFUSED_CALLS = {
    "exists": lambda s: s.exists("loc"),
    "get_data_path": lambda s: type(s).get_data_path("q", "t", "a.b", "1"),
    "join": lambda s: s.join("a", "b"),
    "a stream's first step": lambda s: next(s.get_io_stream("loc")),
}


def refused_at_the_call_event(cls, label, install):
    """The storer's traceback entries, as (code name, line), of the
    exception a profile or trace function raises at the call event."""
    storer = storer_of(cls)

    def refuse(frame, event, arg):
        if event == "call" and frame.f_code.co_filename in storer_files():
            raise LookupError("refused")
        return refuse

    install(refuse)
    try:
        REFUSED_CALLS[label](storer)
    except LookupError as error:
        return [(entry.tb_frame.f_code.co_name, entry.tb_lineno) for entry in storer_tracebacks(error)]
    finally:
        install(None)
    return "not refused"


@pytest.mark.parametrize("install", [sys.setprofile, sys.settrace], ids=["setprofile", "settrace"])
@pytest.mark.parametrize("label", REFUSED_CALLS)
def test_a_call_event_refused_by_the_function_names_the_method(GcsStorer, label, install):
    ours = refused_at_the_call_event(GcsStorer, label, install)
    assert ours == refused_at_the_call_event(storer_model.GcsStorer, label, install)
    assert len(ours) == 1


def yappi_profiled(cls):
    """yappi's function statistics of the storer's code: the names it
    gives (the class's name in front, found from the frame's first local)
    and the call counts."""
    import yappi

    storer = storer_of(cls)
    yappi.clear_stats()
    yappi.start(builtins=False)
    try:
        profiled_workload(storer)
    finally:
        yappi.stop()
    stats = [(stat.name, stat.ncall) for stat in yappi.get_func_stats() if stat.module in storer_files()]
    yappi.clear_stats()
    return sorted(stats)


def test_yappi_names_and_counts_each_method_as_the_models(GcsStorer):
    ours = yappi_profiled(GcsStorer)
    assert ours == yappi_profiled(storer_model.GcsStorer)
    assert ("GcsStorer.mkdir", 1) in ours and ("<genexpr>", 12) in ours


def with_tools(cls, behaviour):
    """Two tools of sys.monitoring behaving as `behaviour` says while the
    storer works: what they saw of the storer's code, and how the work
    ended."""
    monitoring = sys.monitoring
    events = monitoring.events
    high, low = monitoring.OPTIMIZER_ID, monitoring.PROFILER_ID  # 5 is called before 2
    storer = storer_of(cls)
    seen = []

    def ours(code):
        return code.co_filename in storer_files()

    def high_start(code, offset):
        if ours(code):
            seen.append(("high start", code.co_name))
            if behaviour == "raises at the start":
                raise LookupError("refused")
            if behaviour == "calls the storer inside":
                seen.append(("inside", storer.join("x", "y")))
            if behaviour == "takes the other's callback away":
                monitoring.register_callback(low, events.PY_START, None)

    def low_start(code, offset):
        if ours(code):
            seen.append(("low start", code.co_name))

    def high_raise(code, offset, exception):
        if ours(code):
            seen.append(("raise", code.co_name, type(exception).__name__))
            if behaviour == "disables RAISE":
                return monitoring.DISABLE

    callbacks = {(high, events.PY_START): high_start, (low, events.PY_START): low_start,
                 (high, events.RAISE): high_raise}
    for tool in (high, low):
        monitoring.use_tool_id(tool, "storer tests")
    try:
        for (tool, event), callback in callbacks.items():
            monitoring.register_callback(tool, event, callback)
        monitoring.set_events(high, events.PY_START | events.RAISE)
        monitoring.set_events(low, events.PY_START)
        ended = [outcome(lambda: storer.exists("a")), outcome(lambda: storer.get_file_size(None)),
                 outcome(lambda: storer.exists("b"))]
        left = [monitoring.register_callback(tool, event, None) is callback
                for (tool, event), callback in callbacks.items()]
    finally:
        for tool in (high, low):
            monitoring.set_events(tool, 0)
            monitoring.free_tool_id(tool)
    return seen, ended, left


@pytest.mark.skipif(not has_monitoring, reason="sys.monitoring came with 3.12")
@pytest.mark.parametrize("behaviour", [
    "listens", "raises at the start",
    pytest.param("disables RAISE", marks=pytest.mark.xfail(
        sys.version_info >= (3, 15), strict=True,
        reason="3.15's eval loop ignores DISABLE from a RAISE callback, while its C API for raising events "
               "still answers it with ValueError and removes the callback")),
    "calls the storer inside", "takes the other's callback away"])
def test_tools_that_act_inside_their_callbacks(GcsStorer, behaviour):
    ours = with_tools(GcsStorer, behaviour)
    assert ours == with_tools(storer_model.GcsStorer, behaviour)
    assert ours[0]


@pytest.mark.skipif(not has_monitoring, reason="sys.monitoring came with 3.12")
def test_a_start_is_reported_at_the_offset_the_models_is(GcsStorer):
    # Each call of exists is a start: sys.monitoring tools see it at the
    # code's first instruction, however far the last run had gone.
    def starts(cls):
        seen = []
        tool = 4
        monitoring = sys.monitoring
        monitoring.use_tool_id(tool, "offsets")
        monitoring.register_callback(tool, monitoring.events.PY_START,
                                     lambda code, offset: seen.append(offset) if code.co_name == "exists" else None)
        monitoring.set_events(tool, monitoring.events.PY_START)
        try:
            storer = cls(fs=FakeFileSystem())
            for _ in range(3):
                storer.exists("loc")
        finally:
            monitoring.set_events(tool, 0)
            monitoring.register_callback(tool, monitoring.events.PY_START, None)
            monitoring.free_tool_id(tool)
        return seen

    assert starts(GcsStorer) == starts(storer_model.GcsStorer)


# A fresh process whose first use of the class is its tool's: the code
# objects a tool is handed, a traceback's frames and __code__ are the same
# objects at every use, and every event is the model's. The tools are
# installed once the module is imported; in "after untraced calls" the
# workload runs once unwatched first.
FIRST_USE = """
import cProfile, json, sys
import NAME as module
from fake_fs import FakeFileSystem

cls = module.GcsStorer
storer = cls(fs=FakeFileSystem(exists=True, walk=[("root", [], ["a", "b"])]))
FIRST = {first!r}

def method(name):
    found = vars(cls).get(name)
    return getattr(found, "__func__", found)

def workload():
    storer.exists("a")
    storer.join("bucket", "dir", "name")
    cls.get_data_path("q", "t", "a..b", "1")
    list(storer.walk_file("root"))
    try:
        storer.get_file_size(None)
    except TypeError as error:
        tb = error.__traceback__
        while tb is not None:
            seen.append(("traceback", tb.tb_frame.f_code))
            tb = tb.tb_next

def hook(frame, event, arg):
    if event in ("call", "return"):
        seen.append((event, frame.f_code))
    return hook

def watched():
    if FIRST == "setprofile":
        sys.setprofile(hook)
        workload()
        sys.setprofile(None)
    elif FIRST == "settrace":
        sys.settrace(hook)
        workload()
        sys.settrace(None)
    elif FIRST == "cProfile":
        profile = cProfile.Profile()
        profile.runcall(workload)
        codes = [entry.code for entry in profile.getstats() if not isinstance(entry.code, str)]
        seen.extend(("profiled", code) for code in sorted(codes, key=lambda code: (code.co_name, code.co_firstlineno)))
    else:
        monitoring, events = sys.monitoring, sys.monitoring.events
        tool = monitoring.PROFILER_ID
        monitoring.use_tool_id(tool, "first use")
        for name in ("PY_START", "PY_RESUME", "PY_RETURN", "PY_YIELD", "PY_UNWIND"):
            monitoring.register_callback(tool, getattr(events, name),
                                         lambda code, *_, name=name: seen.append((name, code)))
        monitoring.set_events(tool, events.PY_START | events.PY_RESUME | events.PY_RETURN | events.PY_YIELD
                              | events.PY_UNWIND)
        workload()
        monitoring.set_events(tool, 0)
        monitoring.free_tool_id(tool)

seen = []
if FIRST == "after untraced calls":
    workload()
    FIRST = "setprofile"
read_first = {{name: method(name).__code__ for name in ("exists", "join", "get_data_path", "walk_file")}}
if {code_first!r}:
    seen.clear()
else:
    read_first.clear()
watched()
first_run, seen = seen, []
watched()
ours = [(event, code) for event, code in first_run if code.co_filename == module.__file__]
again = [(event, code) for event, code in seen if code.co_filename == module.__file__]
print(json.dumps({{
    "events": [(event, code.co_name) for event, code in ours],
    "codes kept": [a is b for (_, a), (_, b) in zip(ours, again)] + [len(ours) == len(again)],
    "methods' codes": [code is method(code.co_name).__code__ is read_first.get(code.co_name, code)
                       for _, code in ours if method(code.co_name) is not None],
}}))
"""

FIRST_TOOLS = ["setprofile", "settrace", "cProfile", "after untraced calls"] + (["monitoring"] if has_monitoring else [])


@pytest.mark.parametrize("code_first", [False, True], ids=["called first", "__code__ read first"])
@pytest.mark.parametrize("first", FIRST_TOOLS)
def test_a_fresh_process_first_use_under_a_tool_sees_the_models_code_objects(first, code_first):
    def report(name):
        return json.loads(run_python(FIRST_USE.replace("NAME", name).format(first=first, code_first=code_first))
                          .stdout)

    ours = report("storer")
    assert ours == report("storer_model")
    assert ours["events"] and all(ours["codes kept"]) and all(ours["methods' codes"])
    assert {"exists", "join", "get_data_path", "walk_file", "get_file_size"} <= {name for _, name in ours["events"]}
