"""Where the two implementations come from, and the safe environment.

Both are loaded into one process: the extension module `storer` from a
build directory, and the baseline, the plain model of the module that the
tests compare it with (tests/support/storer_model.py), each subclassing
the framework stand-in `qov_storer.IOStorer` from tests/support.
"""

import os
import pathlib
import sys

BENCH = pathlib.Path(__file__).resolve().parent
ROOT = BENCH.parent
SUPPORT = ROOT / "tests" / "support"
MODEL = SUPPORT / "storer_model.py"
DEFAULT_BUILD_DIR = ROOT / "build" / f"bench-{sys.version_info[0]}.{sys.version_info[1]}"

# No benchmark reaches anything but loopback: fake credentials, a fixed
# project, and the metadata server pointed at a closed local port. Set here
# as well as by the Makefile, since pyperf starts its workers with a
# trimmed environment.
SAFE_ENVIRONMENT = {
    "GOOGLE_APPLICATION_CREDENTIALS": str(ROOT / "tests" / "fixtures" / "credentials.json"),
    "GCE_METADATA_HOST": "127.0.0.1:9",
    "GCE_METADATA_IP": "127.0.0.1:9",
    "NO_GCE_CHECK": "True",
}
os.environ.update(SAFE_ENVIRONMENT)
os.environ.setdefault("GOOGLE_CLOUD_PROJECT", "storer-bench")
os.environ.setdefault("GCSFS_EXPERIMENTAL_ZB_HNS_SUPPORT", "false")  # as the Makefile sets it

IMPLEMENTATIONS = ("baseline", "module", "cython", "mypyc")
MODULE_NAMES = {"baseline": MODEL.stem, "module": "storer",
                "cython": "storer_model_cython", "mypyc": "storer_model_mypyc"}
PEERS = ("cython", "mypyc")  # the plain model compiled (bench/peers.py)


def add_paths(build_dir, first=None):
    """Puts the build directory and tests/support on sys.path; the
    directory of `first` ("module" or "baseline") goes in front."""
    build = str(pathlib.Path(build_dir).resolve())
    order = [str(SUPPORT), build] if first == "baseline" else [build, str(SUPPORT)]
    for path in reversed(order):
        if path in sys.path:
            sys.path.remove(path)
        sys.path.insert(0, path)


def load(build_dir, with_peers=True):
    """{"baseline": class, "module": class, "cython": class, "mypyc": class},
    each GcsStorer; without the peers (and their build) unless with_peers."""
    import importlib

    import peers

    add_paths(build_dir)
    if with_peers:
        peers.build(build_dir)
        sys.path.insert(0, str(peers.peer_dir(build_dir)))
    import storer
    import storer_model

    module_file = pathlib.Path(storer.__loader__.path).resolve()
    if pathlib.Path(build_dir).resolve() not in module_file.parents:
        raise RuntimeError(f"storer was loaded from {module_file}, not from {build_dir}")
    classes = {"baseline": storer_model.GcsStorer, "module": storer.GcsStorer}
    for peer in PEERS if with_peers else ():
        classes[peer] = importlib.import_module(MODULE_NAMES[peer]).GcsStorer
    return classes
