"""The stub describes the module as it is, and typed callers check clean
under mypy --strict and pyright's strict mode (usage.py: what they must
accept, and the mistakes they must catch)."""

import importlib.machinery
import os
import pathlib
import subprocess
import sys

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
STUBS = REPOSITORY / "stubs"
SUPPORT = REPOSITORY / "tests" / "support"
CONFIG = REPOSITORY / "pyproject.toml"


def run_mypy_tool(module, *arguments, python_path=()):
    """Runs mypy or one of its tools with the source tree's stub first."""
    environment = dict(os.environ)
    environment["MYPYPATH"] = os.pathsep.join([str(STUBS), str(SUPPORT)])
    environment["PYTHONPATH"] = os.pathsep.join(map(str, python_path))
    return subprocess.run(
        [sys.executable, "-m", module, *arguments],
        capture_output=True,
        text=True,
        env=environment,
        cwd=REPOSITORY,
        timeout=600,
    )


def test_stub_agrees_with_the_loaded_module(storer_module):
    # stubtest imports the module and compares every name, parameter and
    # kind (class method, generator ...) with the stub.
    module_directory = pathlib.Path(importlib.machinery.PathFinder.find_spec("storer").origin).parent
    result = run_mypy_tool(
        "mypy.stubtest", "storer", "--mypy-config-file", str(CONFIG), python_path=[module_directory, SUPPORT]
    )

    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_usage_and_the_demo_pass_strict_checking():
    result = run_mypy_tool(
        "mypy",
        "--strict",
        "--cache-dir",
        str(REPOSITORY / ".mypy_cache"),
        "--config-file",
        str(CONFIG),
        str(REPOSITORY / "tests" / "typing" / "usage.py"),
        str(REPOSITORY / "examples" / "demo.py"),
    )

    assert result.returncode == 0, result.stdout + result.stderr


def test_typed_usage_passes_pyright_strict_checking():
    # tests/typing/pyrightconfig.json: strict, the source tree's stub and the
    # framework stand-in, every unneeded ignore an error. gcsfs ships no
    # types, nor has a compiled module a source: neither is reported.
    environment = {**os.environ, "PYRIGHT_PYTHON_IGNORE_WARNINGS": "1"}
    result = subprocess.run(
        [sys.executable, "-m", "pyright", "-p", "pyrightconfig.json", "--pythonpath", sys.executable, "usage.py"],
        capture_output=True,
        text=True,
        env=environment,
        cwd=REPOSITORY / "tests" / "typing",
        timeout=600,
    )

    assert result.returncode == 0, result.stdout + result.stderr
    assert "0 errors, 0 warnings" in result.stdout
