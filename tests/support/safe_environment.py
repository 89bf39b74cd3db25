"""The test set-up, in one place for pytest, subprocesses and the demo:
safe credentials, the framework stand-in, and where the module comes from.

Every run uses fake credentials and a fixed project, and points the
metadata-server address at a closed loopback port, so
``google.auth.default()`` can never reach for the network.
"""

import os
import pathlib
import subprocess
import sys
import textwrap

TESTS = pathlib.Path(__file__).resolve().parent.parent
SUPPORT = TESTS / "support"
CREDENTIALS = TESTS / "fixtures" / "credentials.json"
PROJECT = "storer-tests"

SAFE_ENVIRONMENT = {
    "GOOGLE_APPLICATION_CREDENTIALS": str(CREDENTIALS),
    "GOOGLE_CLOUD_PROJECT": PROJECT,
    "GCE_METADATA_HOST": "127.0.0.1:9",
    "GCE_METADATA_IP": "127.0.0.1:9",
    "NO_GCE_CHECK": "True",
    # gcsfs's default class would probe each bucket's layout over gRPC,
    # which the local emulator does not speak; the JSON-API class is used.
    "GCSFS_EXPERIMENTAL_ZB_HNS_SUPPORT": "false",
}

# A developer build (STORER_BUILD_DIR) takes precedence over the installed
# one. A relative directory is taken from where the tests were started, and
# handed on as an absolute one, so that processes started in another working
# directory (the demo) import the same build.
BUILD_DIR = os.environ.get("STORER_BUILD_DIR")
BUILD_PATHS = [str(pathlib.Path(BUILD_DIR).resolve())] if BUILD_DIR else []
IMPORT_PATHS = BUILD_PATHS + [str(SUPPORT)]


def apply():
    """Sets the safe environment and the import paths in this process."""
    os.environ.update(SAFE_ENVIRONMENT)
    if BUILD_PATHS:
        os.environ["STORER_BUILD_DIR"] = BUILD_PATHS[0]
    for path in reversed(IMPORT_PATHS):
        if path not in sys.path:
            sys.path.insert(0, path)


class SubprocessFailed(AssertionError):
    pass


def run_python(code, *, paths=(), env=None, check=True, timeout=120):
    """Runs `code` in a fresh interpreter with the test environment.

    `paths` go in front of the module's own import paths. Returns the
    completed process; with check, a non-zero exit raises with its output.
    """
    environment = dict(os.environ)
    environment.update(SAFE_ENVIRONMENT)
    environment["PYTHONPATH"] = os.pathsep.join([*map(str, paths), *IMPORT_PATHS])
    if env:
        environment.update(env)
    process = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(code)],
        capture_output=True,
        text=True,
        env=environment,
        timeout=timeout,
    )
    if check and process.returncode != 0:
        raise SubprocessFailed(f"subprocess failed ({process.returncode}):\n{process.stdout}\n{process.stderr}")
    return process
