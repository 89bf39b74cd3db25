"""The module in subinterpreters, as a Python module would be: each
interpreter that imports it gets a module made there, from that
interpreter's own builtins and modules, with the generator-state query in
that interpreter's own inspect, whichever interpreter imported it first and
after another has been destroyed.

The installed gcsfs and google.auth load extension modules that refuse a
second interpreter (cryptography's), so these tests give the module
stand-ins of both: a GCSFileSystem class and a default() of their own.
"""

import json
import sys
import textwrap

import pytest

from safe_environment import run_python

# A subinterpreter that shares the main interpreter's lock and allocator, as
# every one of them does in 3.11. 3.12 and 3.13 make isolated ones by
# default, which refuse any single-phase extension module (the interpreter's
# own rule, whatever the module); their legacy kind is the one that loads it.
NEW_INTERPRETER = """
try:
    import _interpreters as interpreters
    def new_interpreter():
        return interpreters.create("legacy")
except ImportError:
    import _xxsubinterpreters as interpreters
    import sys
    def new_interpreter():
        return interpreters.create(isolated=False) if sys.version_info >= (3, 12) else interpreters.create()
"""

STAND_IN_GCSFS = """
import io

class GCSFileSystem:
    def exists(self, path):
        return path == "bucket/there"

    def open(self, path, mode):
        return io.BytesIO()

    def walk(self, path, topdown=True):
        return [(path, [], ["a", "b"])]

    def info(self, path):
        # A dict, whose get a call site's cache finds: on 3.12 each
        # interpreter has its own method objects of the built-in types.
        return {"size": len(path)}
"""

STAND_IN_GOOGLE_AUTH = """
def default():
    return None, "stand-in-project"
"""

# What one interpreter sees of its own import, as one line of JSON.
REPORT = """
import builtins, inspect, io, json, os, sys
# An older google-auth's -nspkg.pth imports the installed google package as
# the interpreter starts, ahead of the stand-in on the path.
sys.modules.pop("google", None)
import gcsfs, storer
storer_ = storer.GcsStorer(fs=gcsfs.GCSFileSystem())
walk = storer_.walk_file("bucket")
left_open = storer_.get_io_stream("bucket/object")  # closed as its interpreter ends
next(left_open)
print(json.dumps({
    "name": NAME,
    "own_modules": [storer.gcsfs is gcsfs, storer.io is io, storer.os is os,
                    storer.__builtins__ is builtins.__dict__],
    "exists": storer_.exists("bucket/there"),
    "path": storer_.get_data_path("q", "t", "a.b", "1"),
    "joined": storer_.join("a", "b"),
    "sizes": [storer_.get_file_size("bucket/object") for _ in range(3)],
    "written": storer_.write(io.BytesIO(b"data"), "bucket/object"),
    "query": type(inspect.getgeneratorstate).__name__,
    "state": inspect.getgeneratorstate(walk),
    "walked": list(walk),
    "file_name_shared": storer.GcsStorer.read.__code__.co_filename is storer.__file__,
}), flush=True)
"""

EXPECTED = {
    "own_modules": [True, True, True, True],
    "exists": True,
    "path": "gs://stand-in-project-morvane-data/q/t/a/b/1",
    "joined": "a/b",
    "sizes": [13, 13, 13],
    "written": "bucket/object",
    "query": "builtin_function_or_method",
    "state": "GEN_CREATED",
    "walked": ["bucket/a", "bucket/b"],
    "file_name_shared": True,
}


@pytest.fixture
def stand_ins(tmp_path):
    (tmp_path / "gcsfs").mkdir()
    (tmp_path / "gcsfs" / "__init__.py").write_text(STAND_IN_GCSFS)
    (tmp_path / "google" / "auth").mkdir(parents=True)
    (tmp_path / "google" / "__init__.py").write_text("")
    (tmp_path / "google" / "auth" / "__init__.py").write_text(STAND_IN_GOOGLE_AUTH)
    return tmp_path


def reports_of(steps, stand_ins):
    """Runs `steps`, a list of "main" and "sub", in a fresh process: each
    "main" imports in the main interpreter, each "sub" in a new
    subinterpreter that is destroyed afterwards. One report per step."""
    lines = [NEW_INTERPRETER]
    for number, where in enumerate(steps):
        report = f"NAME = {where + str(number)!r}\n" + REPORT
        if where == "main":
            lines.append(report)
        else:
            lines += [
                "interp = new_interpreter()",
                # 3.11 and 3.12 raise what ended the run; 3.13 returns it.
                "try:",
                f"    failure = interpreters.run_string(interp, {textwrap.dedent(report)!r})",
                "except Exception as error:",
                "    failure = error",
                "if failure is not None:",
                "    import json",
                f"    print(json.dumps({{'name': {where + str(number)!r}, 'refused': str(getattr(failure, 'msg', failure))}}))",
                "interpreters.destroy(interp)",
            ]
    process = run_python("\n".join(lines), paths=[stand_ins])
    return [json.loads(line) for line in process.stdout.splitlines()]


@pytest.mark.parametrize(
    "steps",
    [["main", "sub", "sub"], ["sub", "main", "sub"], ["sub", "sub", "main"], ["sub", "sub", "sub", "sub"]],
    ids=["main-first", "subinterpreter-first", "after-two-subinterpreters", "one-subinterpreter-after-another"],
)
def test_each_interpreter_gets_a_module_of_its_own(steps, stand_ins):
    reports = reports_of(steps, stand_ins)
    assert [report.pop("name") for report in reports] == [where + str(n) for n, where in enumerate(steps)]
    assert reports == [expected_in(where) for where in steps]


def expected_in(where):
    if where == "sub" and sys.version_info >= (3, 13):
        return {"refused": REFUSED_FROM_313}
    return EXPECTED


REFUSED_FROM_313 = (
    f"storer: on CPython {sys.version_info[0]}.{sys.version_info[1]} the module loads in the main interpreter only, "
    "not in a subinterpreter"
)


def test_a_second_import_in_an_interpreter_loads_afresh_as_a_python_module_does():
    process = run_python(
        """
        import json, sys
        import storer
        first = storer.GcsStorer
        del sys.modules["storer"], sys.modules["inspect"]
        import storer
        print(json.dumps({"new_class": storer.GcsStorer is not first, "registered": sys.modules["storer"] is storer,
                          "inspect_again": "inspect" in sys.modules, "file": storer.__file__}))
        """
    )
    report = json.loads(process.stdout)
    assert report["new_class"] and report["registered"] and not report["inspect_again"]
    assert report["file"].endswith("storer.py")


def test_an_interpreter_that_ends_with_the_interception_armed_takes_it_away(stand_ins):
    # A load through _imp.create_dynamic is followed by no importer's
    # assignment, so the interception is still armed when the interpreter
    # that made it ends.
    direct_load = textwrap.dedent(
        """
        import _imp, importlib.util
        _imp.create_dynamic(importlib.util.find_spec("storer"))
        """
    )
    process = run_python(
        f"""
        import json, types
        {textwrap.indent(NEW_INTERPRETER, "        ").strip()}
        interp = new_interpreter()
        interpreters.run_string(interp, {direct_load!r})
        interpreters.destroy(interp)
        other = types.ModuleType("other")
        other.__spec__ = "kept"
        import storer
        other.__spec__ = "kept again"
        print(json.dumps({{"spec": other.__spec__, "file": storer.__file__}}))
        """,
        paths=[stand_ins],
    )
    report = json.loads(process.stdout)
    assert report["spec"] == "kept again" and report["file"].endswith("storer.py")


@pytest.mark.skipif(sys.version_info < (3, 14), reason="concurrent.interpreters is new in 3.14")
def test_an_isolated_interpreter_refuses_the_module_as_any_single_phase_module(stand_ins):
    # concurrent.interpreters makes isolated interpreters, which the
    # interpreter itself refuses every single-phase extension module; the
    # main interpreter's module is not touched by the attempt.
    process = run_python(
        """
        import json
        from concurrent import interpreters
        import storer
        interp = interpreters.create()
        try:
            interp.exec("import storer")
        except interpreters.ExecutionFailed as failure:
            refused = [failure.excinfo.type.__name__, failure.excinfo.msg]
        else:
            refused = None
        interp.close()
        print(json.dumps({"refused": refused, "file": storer.__file__, "still": storer.GcsStorer.__name__}))
        """,
        paths=[stand_ins],
    )
    report = json.loads(process.stdout)
    assert report["refused"] == ["ImportError", "module storer does not support loading in subinterpreters"]
    assert report["file"].endswith("storer.py") and report["still"] == "GcsStorer"


# Each interpreter's tool answers DISABLE for the start of exists, of the
# module's class and of the model's alike; its turns count the calls.
COUNTING_TOOL = """
import json, sys
sys.modules.pop("google", None)
import gcsfs, storer, storer_model
owners = {storer.__file__: "storer", storer_model.__file__: "model"}
started = {"storer": 0, "model": 0}
def start(code, offset):
    if code.co_name == "exists" and code.co_filename in owners:
        started[owners[code.co_filename]] += 1
        return sys.monitoring.DISABLE
sys.monitoring.use_tool_id(3, "counting")
sys.monitoring.register_callback(3, sys.monitoring.events.PY_START, start)
sys.monitoring.set_events(3, sys.monitoring.events.PY_START)
storers = [cls(fs=gcsfs.GCSFileSystem()) for cls in (storer.GcsStorer, storer_model.GcsStorer)]
"""


@pytest.mark.skipif(sys.version_info[:2] != (3, 12),
                    reason="sys.monitoring came with 3.12; from 3.13 on the module loads in the main interpreter only")
def test_a_disabled_start_stays_off_in_each_of_many_interpreters_taking_turns(stand_ins):
    # More interpreters than a small table would keep, each one's code
    # objects visited in turn, round after round.
    process = run_python(
        f"""
        {textwrap.indent(NEW_INTERPRETER, "        ").strip()}
        live = [new_interpreter() for _ in range(12)]
        for interp in live:
            interpreters.run_string(interp, {COUNTING_TOOL!r})
        for _ in range(3):
            for interp in live:
                interpreters.run_string(interp, "for s in storers: s.exists('bucket/there')")
        for interp in live:
            interpreters.run_string(interp, "print(json.dumps(started), flush=True)")
            interpreters.destroy(interp)
        """,
        paths=[stand_ins],
    )
    assert [json.loads(line) for line in process.stdout.splitlines()] == [{"storer": 1, "model": 1}] * 12
