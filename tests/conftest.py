"""Shared set-up: safe credentials, the framework stand-in, and the module.

Every test runs with fake credentials and a fixed project, and with the
metadata-server address pointed at a closed loopback port, so
``google.auth.default()`` can never reach for the network.
"""

import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
SUPPORT = TESTS / "support"
CREDENTIALS = TESTS / "fixtures" / "credentials.json"
PROJECT = "storer-tests"

SAFE_ENVIRONMENT = {
    "GOOGLE_APPLICATION_CREDENTIALS": str(CREDENTIALS),
    "GOOGLE_CLOUD_PROJECT": PROJECT,
    "GCE_METADATA_HOST": "127.0.0.1:9",
    "GCE_METADATA_IP": "127.0.0.1:9",
    "NO_GCE_CHECK": "True",
}
os.environ.update(SAFE_ENVIRONMENT)

# A developer build (STORER_BUILD_DIR) takes precedence over the installed one.
BUILD_DIR = os.environ.get("STORER_BUILD_DIR")
IMPORT_PATHS = ([str(pathlib.Path(BUILD_DIR).resolve())] if BUILD_DIR else []) + [str(SUPPORT)]
for path in reversed(IMPORT_PATHS):
    if path not in sys.path:
        sys.path.insert(0, path)


def run_python(code, *, paths=(), env=None, check=True, timeout=120):
    """Runs `code` in a fresh interpreter with the test environment.

    `paths` go in front of the module's own import paths. Returns the
    completed process; with check, a non-zero exit fails the test with its
    output.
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
        pytest.fail(f"subprocess failed ({process.returncode}):\n{process.stdout}\n{process.stderr}")
    return process


@pytest.fixture(scope="session")
def storer_module():
    import storer

    return storer


@pytest.fixture(scope="session")
def GcsStorer(storer_module):
    return storer_module.GcsStorer
