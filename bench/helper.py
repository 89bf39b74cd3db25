"""Builds and loads _bench_helper (bench_helper.c): the allocation counter
and the profile window. Compiled on first use into the build directory."""

import importlib
import pathlib
import subprocess
import sys
import sysconfig

import implementations

SOURCE = implementations.BENCH / "bench_helper.c"


def build(build_dir):
    """The directory holding the compiled helper, compiled if missing or stale."""
    out_dir = pathlib.Path(build_dir).resolve() / "bench_helper"
    target = out_dir / ("_bench_helper" + sysconfig.get_config_var("EXT_SUFFIX"))
    if not target.exists() or target.stat().st_mtime < SOURCE.stat().st_mtime:
        out_dir.mkdir(parents=True, exist_ok=True)
        compiler = (sysconfig.get_config_var("CC") or "cc").split()
        subprocess.run([*compiler, "-O2", "-g", "-shared", "-fPIC", "-Wall", "-Werror",
                        f"-I{sysconfig.get_paths()['include']}", str(SOURCE), "-o", str(target)],
                       check=True)
    return out_dir


def load(build_dir):
    directory = str(build(build_dir))
    if directory not in sys.path:
        sys.path.insert(0, directory)
    return importlib.import_module("_bench_helper")
