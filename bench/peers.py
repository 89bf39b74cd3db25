"""The peers: the plain model of the module compiled by Cython and by
mypyc, each into a module of its own beside the build, so that all four
load into one process.

Both are given the model with its annotations not enforced, so that they
behave as the plain class does: Cython with annotation_typing off; mypyc,
which always checks the annotations it compiles, from a copy of the model
without annotations on its methods, and with the class left a non-native
one (mypyc's native classes cannot have the framework's Python base
class). The copies lose the model's exact line numbers; nothing the
benchmarks time depends on them.
"""

import ast
import os
import pathlib
import subprocess
import sys

import implementations

PEERS = {"cython": "storer_model_cython", "mypyc": "storer_model_mypyc"}


def peer_dir(build_dir):
    return pathlib.Path(build_dir).resolve() / "peers"


def without_annotations(source):
    tree = ast.parse(source)
    for node in ast.walk(tree):
        if isinstance(node, ast.FunctionDef):
            node.returns = None
            arguments = node.args
            for argument in [*arguments.posonlyargs, *arguments.args, *arguments.kwonlyargs,
                             arguments.vararg, arguments.kwarg]:
                if argument is not None:
                    argument.annotation = None
        if isinstance(node, ast.ClassDef) and node.name == "GcsStorer":
            node.decorator_list.append(ast.parse("mypy_extensions.mypyc_attr(native_class=False)").body[0].value)
    tree.body.insert(0, ast.Import(names=[ast.alias("mypy_extensions")]))
    return ast.unparse(ast.fix_missing_locations(tree)) + "\n"


def compile_peer(impl, out):
    name = PEERS[impl]
    source = implementations.MODEL.read_text()
    bin_dir = pathlib.Path(sys.executable).parent
    env = dict(os.environ, PYTHONPATH=str(implementations.SUPPORT))
    if impl == "cython":
        (out / f"{name}.py").write_text(source)
        command = [str(bin_dir / "cythonize"), "-q", "-i", "-3", "-X", "annotation_typing=False", f"{name}.py"]
    else:
        (out / f"{name}.py").write_text(without_annotations(source))
        command = [str(bin_dir / "mypyc"), "--ignore-missing-imports", f"{name}.py"]
    subprocess.run(command, check=True, cwd=out, env=env, stdout=subprocess.DEVNULL)


def build(build_dir):
    """Compiles the peers that are missing or older than the model; the
    names of those that are there."""
    out = peer_dir(build_dir)
    out.mkdir(parents=True, exist_ok=True)
    built = []
    for impl, name in PEERS.items():
        compiled = list(out.glob(f"{name}.*.so"))
        if not compiled or compiled[0].stat().st_mtime < implementations.MODEL.stat().st_mtime:
            compile_peer(impl, out)
        built.append(impl)
    return built
