"""The load sequence, each in a fresh interpreter: registration, the module
namespace, the file name, frames seen during the load, the failure paths
and the one-time interception of module attribute assignment."""

import json
import os
import pathlib
import shutil

import pytest

import storer_model

from safe_environment import run_python


def extension_file():
    import storer

    return pathlib.Path(storer.__spec__.origin if storer.__spec__.origin.endswith((".so", ".pyd"))
                        else storer.__loader__.path)


def load_report(code, **kwargs):
    process = run_python(code, **kwargs)
    return json.loads(process.stdout.strip().splitlines()[-1])


def test_top_level_import_registers_and_fills_the_namespace():
    report = load_report(
        """
        import json, sys, google.auth
        seen = {}
        real_default = google.auth.default
        def default(*args):
            frame = sys._getframe(1)
            seen["registered"] = sys.modules.get("storer") is not None
            seen["frames"] = [frame.f_code.co_name, frame.f_back.f_code.co_name]
            seen["class_locals"] = sorted(frame.f_locals)[:3]
            seen["module_globals"] = frame.f_back.f_globals is sys.modules["storer"].__dict__
            return real_default(*args)
        google.auth.default = default
        import storer
        seen["keys"] = list(vars(storer))
        seen["name"] = storer.__name__
        seen["package"] = storer.__package__
        seen["file"] = storer.__file__
        seen["so"] = storer.__loader__.path
        seen["cached"] = storer.__cached__
        seen["doc"] = storer.__doc__
        seen["modules"] = [storer.io.__name__, storer.os.__name__, storer.google.__name__, storer.gcsfs.__name__]
        seen["base"] = storer.IOStorer.__module__
        seen["stack_after"] = sys._getframe().f_code.co_name
        print(json.dumps(seen))
        """
    )
    assert report["registered"]
    assert report["frames"] == ["GcsStorer", "<module storer>"]
    assert report["module_globals"]
    assert report["keys"] == [
        "__name__", "__doc__", "__package__", "__loader__", "__spec__", "__builtins__", "__file__",
        "__cached__", "io", "os", "google", "gcsfs", "IOStorer", "GcsStorer",
    ]
    assert report["name"] == "storer"
    assert report["package"] in (None, "")  # the load writes none; the importer may fill it afterwards
    so = pathlib.Path(report["so"])
    assert report["file"] == os.path.join(str(so.parent), "storer.py")
    assert report["cached"] is None and report["doc"] is None
    assert report["modules"] == ["io", "os", "google", "gcsfs"]
    assert report["base"] == "qov_storer"
    assert report["stack_after"] == "<module>"


def test_import_inside_a_package_uses_the_dotted_name(tmp_path):
    package = tmp_path / "framework_pkg"
    package.mkdir()
    (package / "__init__.py").write_text("")
    shutil.copy(extension_file(), package / extension_file().name)
    report = load_report(
        """
        import json, sys
        import framework_pkg.storer as module
        print(json.dumps({
            "name": module.__name__, "package": module.__package__,
            "registered": sys.modules["framework_pkg.storer"] is module,
            "top_level": "storer" in sys.modules,
            "file": module.__file__, "origin": module.__spec__.origin,
            "has_location": module.__spec__.has_location,
            "qualname": module.GcsStorer.read.__qualname__,
            "method_module": module.GcsStorer.read.__module__,
        }))
        """,
        paths=[tmp_path],
    )
    assert report["name"] == report["method_module"] == "framework_pkg.storer"
    assert report["package"] == "framework_pkg"
    assert report["registered"] and not report["top_level"]
    assert report["file"] == str(package / "storer.py")
    assert report["origin"] == report["file"] and report["has_location"] is True
    assert report["qualname"] == "GcsStorer.read"


def test_file_name_survives_the_extension_loaders_own_assignment():
    report = load_report(
        """
        import json, types, storer
        m = types.ModuleType("other")
        m.__spec__ = "spec"
        m.value = 1
        del m.value
        print(json.dumps({"file": storer.__file__, "spec": m.__spec__, "has_value": hasattr(m, "value")}))
        """
    )
    assert report["file"].endswith(os.sep + "storer.py")
    assert report["spec"] == "spec" and not report["has_value"]


FAILING_DEFAULT = """
    import json, sys, traceback, google.auth
    calls = []
    real_default = google.auth.default
    def default(*args):
        calls.append(sys._getframe(1).f_code.co_name)
        if len(calls) == 1:
            raise LookupError("no default project")
        return real_default(*args)
    google.auth.default = default
    try:
        import storer
    except LookupError as error:
        first = {"message": str(error),
                 "entries": [frame.f_code.co_name for frame, _ in traceback.walk_tb(error.__traceback__)],
                 "files": sorted({frame.f_code.co_filename.rsplit("/", 1)[-1] for frame, _ in traceback.walk_tb(error.__traceback__)}),
                 "registered": "storer" in sys.modules}
    del sys.modules["inspect"]
    import storer
    print(json.dumps({"first": first, "calls": calls, "second": storer.GcsStorer.project_id,
                      "inspect_again": "inspect" in sys.modules}))
"""


def test_failing_default_project_fails_the_import_unchanged_and_a_second_import_loads_again():
    report = load_report(FAILING_DEFAULT)
    first = report["first"]
    assert first["message"] == "no default project"
    assert first["entries"][:3] == ["<module>", "<module storer>", "GcsStorer"]
    assert "storer.py" in first["files"]
    assert not first["registered"]
    assert report["calls"] == ["GcsStorer", "GcsStorer"]
    assert report["second"] == os.environ["GOOGLE_CLOUD_PROJECT"]
    assert not report["inspect_again"]  # once-per-process work is not repeated


def test_missing_gcsfs_fails_with_the_import_error_and_keeps_what_was_bound(tmp_path):
    report = load_report(
        """
        import json, sys
        class Refuse:
            def find_spec(self, name, path=None, target=None):
                if name == "gcsfs":
                    Refuse.loading = sys.modules.get("storer")
                    raise ModuleNotFoundError("No module named 'gcsfs'", name="gcsfs")
        sys.modules.pop("gcsfs", None)
        sys.meta_path.insert(0, Refuse())
        try:
            import storer
        except ModuleNotFoundError as error:
            failed = Refuse.loading
            print(json.dumps({"message": str(error), "registered": "storer" in sys.modules,
                              "bound": [k for k in ("io", "os", "google", "gcsfs") if k in vars(failed)]}))
        """
    )
    assert report == {"message": "No module named 'gcsfs'", "registered": False, "bound": ["io", "os", "google"]}


def test_framework_without_the_base_class_fails_with_cannot_import_name(tmp_path):
    package = tmp_path / "qov_storer"
    package.mkdir()
    (package / "__init__.py").write_text("")
    report = load_report(
        """
        import json, sys
        try:
            import storer
        except ImportError as error:
            print(json.dumps({"message": str(error), "type": type(error).__name__,
                              "name": error.name, "registered": "storer" in sys.modules}))
        """,
        paths=[tmp_path],
    )
    init = str(package / "__init__.py")
    assert report == {
        "message": f"cannot import name 'IOStorer' from 'qov_storer' ({init})",
        "type": "ImportError",
        "name": "qov_storer",
        "registered": False,
    }


def test_base_class_may_come_from_a_submodule(tmp_path):
    package = tmp_path / "qov_storer"
    package.mkdir()
    (package / "__init__.py").write_text("")
    (package / "IOStorer.py").write_text("")
    # A module is not a class: the class assembly then fails, but the base was found.
    process = run_python("import storer", paths=[tmp_path], check=False)
    assert "cannot import name" not in process.stderr
    assert process.returncode != 0


def test_metaclass_prepare_and_call_are_used(tmp_path):
    package = tmp_path / "qov_storer"
    package.mkdir()
    (package / "__init__.py").write_text(
        "import collections\n"
        "seen = []\n"
        "class Meta(type):\n"
        "    @classmethod\n"
        "    def __prepare__(mcs, name, bases, **kw):\n"
        "        seen.append(('prepare', name, bases, kw))\n"
        "        return collections.OrderedDict()\n"
        "    def __new__(mcs, name, bases, namespace, **kw):\n"
        "        seen.append(('new', name, type(namespace).__name__, list(namespace)[:3]))\n"
        "        return super().__new__(mcs, name, bases, dict(namespace))\n"
        "class IOStorer(metaclass=Meta):\n"
        "    def __init__(self, **kwargs):\n"
        "        pass\n"
    )
    report = load_report(
        """
        import json, qov_storer, storer
        print(json.dumps({"seen": [[str(x) for x in entry] for entry in qov_storer.seen[2:]],
                          "meta": type(storer.GcsStorer).__name__}))
        """,
        paths=[tmp_path],
    )
    assert report["meta"] == "Meta"
    prepare, new = report["seen"]
    assert prepare[:2] == ["prepare", "GcsStorer"] and prepare[3] == "{}"
    # The class statement's first stores (the whole order is compared with
    # the model's below); the compiler records the first line on 3.13.
    first_entries = ["__module__", "__qualname__", "__doc__"]
    if "__firstlineno__" in vars(storer_model.GcsStorer):
        first_entries[2] = "__firstlineno__"
    assert new == ["new", "GcsStorer", "OrderedDict", str(first_entries)]


@pytest.mark.parametrize("namespace", ["dict", "collections.OrderedDict"])
def test_annotations_read_a_type_name_the_namespace_binds(tmp_path, namespace):
    # A class namespace that binds a type name the annotations use: the
    # methods' annotations take its value, as the class statement's do.
    package = tmp_path / "qov_storer"
    package.mkdir()
    (package / "__init__.py").write_text(
        "import collections\n"
        "class Meta(type):\n"
        "    @classmethod\n"
        "    def __prepare__(mcs, name, bases, **kw):\n"
        f"        return {namespace}(str=int) if name == 'GcsStorer' else {{}}\n"
        "class IOStorer(metaclass=Meta):\n"
        "    def __init__(self, **kwargs):\n"
        "        pass\n"
    )
    report = load_report(
        """
        import json, storer, storer_model
        print(json.dumps([[repr(vars(module.GcsStorer)[name].__annotations__) for name in ("exists", "read", "write")]
                          for module in (storer, storer_model)]))
        """,
        paths=[tmp_path],
    )
    assert report[0] == report[1]
    assert report[0][0] == "{'location': <class 'int'>}"


RECORDING_BASE = """
import sys
class Recording(dict):
    def __init__(self):
        self.log = []
    def __setitem__(self, key, value):
        self.log.append(["set", key, type(value).__name__])
        super().__setitem__(key, value)
    def __getitem__(self, key):
        self.log.append(["get", key])
        return super().__getitem__(key)
logs = []
class Meta(type):
    @classmethod
    def __prepare__(mcs, name, bases, **kw):
        return Recording()
    def __new__(mcs, name, bases, namespace, **kw):
        logs.append(namespace.log)
        entries = dict(namespace)
        if NEW == "drops the cell":
            entries.pop("__classcell__", None)
        made = super().__new__(mcs, name, bases, entries)
        return OTHER if NEW == "makes another class" and name == "GcsStorer" else made
class IOStorer(metaclass=Meta):
    def __init__(self, **kwargs):
        pass
class OTHER(IOStorer):
    pass
del logs[:]
"""


@pytest.mark.parametrize("new", ["hands on the namespace", "drops the cell", "makes another class"])
def test_class_body_stores_and_reads_its_namespace_as_the_model(tmp_path, new):
    # Every item read and store of the class body on the namespace that
    # __prepare__ made, in order, then how the class statement ends.
    package = tmp_path / "qov_storer"
    package.mkdir()
    (package / "__init__.py").write_text(f"NEW = {new!r}\n" + RECORDING_BASE)
    report = load_report(
        """
        import json, qov_storer
        outcomes = []
        for name in ("storer", "storer_model"):
            try:
                module = __import__(name)
                outcomes.append(["made", module.GcsStorer.__init__.__closure__[0].cell_contents is module.GcsStorer])
            except Exception as error:
                outcomes.append([type(error).__name__, str(error)])
        print(json.dumps({"logs": qov_storer.logs, "outcomes": outcomes}))
        """,
        paths=[tmp_path],
    )
    ours, model = report["logs"]
    assert ours == model and ["set", "__classcell__", "cell"] in ours
    ours, model = report["outcomes"]
    assert ours == [part.replace("storer_model.", "storer.") if isinstance(part, str) else part for part in model]


@pytest.mark.parametrize(
    "base_source, message",
    [
        (
            "class M1(type): pass\nclass M2(type): pass\n"
            "class A(metaclass=M1): pass\nclass B(metaclass=M2): pass\n"
            "class Both:\n    def __mro_entries__(self, bases):\n        return (A, B)\n"
            "IOStorer = Both()\n",
            "metaclass conflict: the metaclass of a derived class must be a (non-strict) subclass "
            "of the metaclasses of all its bases",
        ),
        (
            "class Meta(type):\n    @classmethod\n    def __prepare__(mcs, *a, **k):\n        return 42\n"
            "class IOStorer(metaclass=Meta): pass\n",
            "Meta.__prepare__() must return a mapping, not int",
        ),
    ],
)
def test_class_assembly_errors(tmp_path, base_source, message):
    package = tmp_path / "qov_storer"
    package.mkdir()
    (package / "__init__.py").write_text(base_source)
    process = run_python("import storer", paths=[tmp_path], check=False)
    assert f"TypeError: {message}" in process.stderr


def test_base_with_mro_entries_records_the_declared_bases(tmp_path):
    package = tmp_path / "qov_storer"
    package.mkdir()
    (package / "__init__.py").write_text(
        "class Real:\n    def __init__(self, **kw):\n        pass\n"
        "class Alias:\n    def __mro_entries__(self, bases):\n        return (Real,)\n"
        "IOStorer = Alias()\n"
    )
    report = load_report(
        """
        import json, qov_storer, storer
        G = storer.GcsStorer
        print(json.dumps({"bases": [b.__name__ for b in G.__bases__],
                          "orig": G.__dict__["__orig_bases__"] == (qov_storer.IOStorer,)}))
        """,
        paths=[tmp_path],
    )
    assert report == {"bases": ["Real"], "orig": True}


LOAD_FRAMES_WATCHED = """
    import gc, json, os, sys, gcsfs, google.auth, qov_storer
    real_default = google.auth.default
    report = {"inside": [], "events": []}

    def default(*args):
        # Called by the class body, which the module body runs.
        for frame in (sys._getframe(1), sys._getframe(2)):
            try:
                frame.clear()
                cleared = "cleared"
            except RuntimeError as refused:
                cleared = str(refused)
            report["inside"].append([frame in gc.get_referents(frame), cleared, frame.f_trace is not None])
        gc.collect()
        return real_default(*args)

    def tracer(frame, event, arg):
        # A trace function that allocates enough to start a collection, as
        # a coverage tool's does: the load's frames and their local trace
        # function survive it, and every event of theirs arrives.
        if os.path.basename(frame.f_code.co_filename) in ("storer.py", "storer_model.py"):
            gc.collect()
            report["events"].append([event, frame.f_code.co_name.replace("<module storer>", "<module>")])
        return tracer

    google.auth.default = default
    sys.settrace(tracer)
    import NAME
    sys.settrace(None)
    print(json.dumps(report))
"""


def test_the_loads_frames_are_the_threads_while_they_run():
    ours, model = (load_report(LOAD_FRAMES_WATCHED.replace("NAME", name)) for name in ("storer", "storer_model"))
    assert ours["inside"] == model["inside"] == [[False, "cannot clear an executing frame", True]] * 2
    # Line events come from bytecode the module does not have.
    assert ours["events"] == [event for event in model["events"] if event[0] != "line"]
    assert ours["events"][-1] == ["return", "<module>"]
