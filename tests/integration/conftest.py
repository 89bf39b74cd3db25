"""The real stack: GcsStorer over gcsfs over a Cloud Storage emulator.

Every test runs against each of two emulators, with the ids
"gcp-storage-emulator" and "fake-gcs-server". One emulator of each kind
serves the tests of that kind (started on a free loopback port, always
stopped); gcsfs finds it through STORAGE_EMULATOR_HOST and talks to it
anonymously. Credentials for google.auth stay the fake fixture ones.
"""

import asyncio
import gc
import os
import pathlib
import re
import uuid

import pytest

from storage_emulator import KINDS, StorageEmulator, check_gcsfs_environment, is_available, prepare_gcsfs_environment

prepare_gcsfs_environment()

# Every instance made here is new and keeps no listings, so what a test reads
# back is what the emulator holds now, not what an earlier instance cached.
FRESH = {"token": "anon", "skip_instance_cache": True, "use_listings_cache": False}


@pytest.fixture(scope="session", params=KINDS)
def emulator_kind(request):
    """Which emulator the test runs against; tests that start emulators of
    their own start this kind."""
    if not is_available(request.param):
        pytest.skip(f"{request.param} is not installed (the test extra has it)")
    return request.param


HERE = pathlib.Path(__file__).resolve().parent
SESSION_EMULATORS = []


@pytest.fixture(scope="session")
def emulator(emulator_kind):
    check_gcsfs_environment()
    with StorageEmulator(emulator_kind) as running, pytest.MonkeyPatch.context() as patch:
        patch.setenv("STORAGE_EMULATOR_HOST", running.endpoint)
        SESSION_EMULATORS.append(running)
        yield running


@pytest.hookimpl(wrapper=True)
def pytest_runtest_teardown(item, nextitem):
    outcome = yield
    if nextitem is None or HERE not in nextitem.path.parents:
        leave_gcsfs_at_rest()
    return outcome


def leave_gcsfs_at_rest():
    """Ends, once the integration tests are done, what gcsfs would otherwise
    go on doing in its I/O thread during later tests, some of which count the
    objects the interpreter holds.

    A collected GCSFileSystem closes its HTTP session by adding a task to
    gcsfs's event loop from another thread, which does not wake the loop: the
    close runs whenever the loop next wakes, such as when a kept-alive
    connection times out. So the filesystems are collected, the loop is woken
    until their closes have run, and the session's emulators stop, which ends
    the connections that filesystems still alive keep open to them.
    """
    import fsspec.asyn

    gc.collect()
    fsspec.asyn.sync(fsspec.asyn.get_loop(), _await_other_tasks, timeout=30)
    for running in SESSION_EMULATORS:
        running.stop()
    fsspec.asyn.sync(fsspec.asyn.get_loop(), asyncio.sleep, 0.1, timeout=30)


async def _await_other_tasks():
    others = asyncio.all_tasks() - {asyncio.current_task()}
    await asyncio.gather(*others, return_exceptions=True)


@pytest.fixture
def fresh_fs(emulator):
    """Makes a new anonymous gcsfs.GCSFileSystem without listings cache."""
    import gcsfs

    return lambda: gcsfs.GCSFileSystem(**FRESH)


@pytest.fixture(scope="session")
def bucket(emulator):
    """The project's data bucket, the one get_data_path points into."""
    import gcsfs

    name = f"{os.environ['GOOGLE_CLOUD_PROJECT']}-morvane-data"
    gcsfs.GCSFileSystem(**FRESH).mkdir(name)
    return name


@pytest.fixture
def folder(bucket, request):
    """A folder of the bucket that belongs to this test alone."""
    name = re.sub(r"[^\w.]+", "-", request.node.name).strip("-")
    return f"{bucket}/{name}-{uuid.uuid4().hex[:8]}"


@pytest.fixture(params=["fs given", "fs from keywords"])
def storer(request, GcsStorer, fresh_fs):
    """A storer of each kind: handed a filesystem, or making its own."""
    if request.param == "fs given":
        return GcsStorer(fs=fresh_fs())
    return GcsStorer(**FRESH)
