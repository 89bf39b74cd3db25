"""The one-time interception of module attribute assignment, when the first
module attribute assignment after the load is not the importer's on the
loaded module: it is performed as the interpreter performs it, and the
loaded module's __file__ is still put back."""

import json

from safe_environment import run_python

RACES = 3


def report_of(code):
    return json.loads(run_python(code).stdout.strip().splitlines()[-1])


def test_another_modules_spec_is_assigned_after_a_direct_create_dynamic():
    report = report_of(
        """
        import _imp, importlib.util, json, types
        spec = importlib.util.find_spec("storer")
        loaded = _imp.create_dynamic(spec)
        other = types.ModuleType("other")
        other.__spec__ = "first"
        first = other.__spec__
        other.__spec__ = "second"
        print(json.dumps({"first": first, "second": other.__spec__, "file": loaded.__file__}))
        """
    )
    assert report["first"] == "first" and report["second"] == "second"
    assert report["file"].endswith("storer.py")


def test_a_thread_assigning_another_modules_spec_during_the_import_loses_nothing():
    # Switching threads as often as the interpreter can, the racing thread
    # gets in between the load and the importer's own assignment.
    code = """
        import json, sys, threading, types
        sys.setswitchinterval(1e-6)
        other = types.ModuleType("other")
        done = threading.Event()
        lost = []
        def race():
            count = 0
            while not done.is_set():
                count += 1
                other.__spec__ = count
                if other.__spec__ != count:
                    lost.append(count)
        racer = threading.Thread(target=race)
        racer.start()
        import storer
        done.set()
        racer.join()
        print(json.dumps({"lost": lost, "file": storer.__file__}))
        """
    for _ in range(RACES):
        report = report_of(code)
        assert report["lost"] == []
        assert report["file"].endswith("storer.py")
