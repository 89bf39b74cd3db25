"""Builds and loads _bench_helper (bench_helper.c): the allocation counter
and the profile window. Compiled on first use into the build directory."""

import importlib
import pathlib
import subprocess
import sys
import sysconfig

import implementations

SOURCE = implementations.BENCH / "bench_helper.c"


def compile_extension(build_dir, name, inputs, options=()):
    """The directory holding the extension `name`, compiled from `inputs`
    (its sources, and objects to link with it) into the build directory if
    missing or older than one of them."""
    out_dir = pathlib.Path(build_dir).resolve() / name.lstrip("_")
    target = out_dir / (name + sysconfig.get_config_var("EXT_SUFFIX"))
    newest = max(pathlib.Path(p).stat().st_mtime for p in inputs)
    if not target.exists() or target.stat().st_mtime < newest:
        out_dir.mkdir(parents=True, exist_ok=True)
        compiler = (sysconfig.get_config_var("CC") or "cc").split()
        subprocess.run([*compiler, "-g", "-shared", "-fPIC", "-Wall", "-Werror", *options,
                        "-isystem", sysconfig.get_paths()["include"], *map(str, inputs), "-o", str(target)],
                       check=True)
    return out_dir


def import_from(directory, name):
    directory = str(directory)
    if directory not in sys.path:
        sys.path.insert(0, directory)
    return importlib.import_module(name)


def build(build_dir):
    """The directory holding the compiled helper, compiled if missing or stale."""
    return compile_extension(build_dir, "_bench_helper", [SOURCE], ["-O2"])


def load(build_dir):
    return import_from(build(build_dir), "_bench_helper")
