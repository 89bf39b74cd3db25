"""The emulators the tests and the demo use: loopback only, never left
running, and a log of what they answered."""

import os
import pathlib
import subprocess
import sys
import time

import pytest

from storage_emulator import HOST, StorageEmulator

PROC = pathlib.Path("/proc")
linux_only = pytest.mark.skipif(not (PROC / "net" / "tcp").exists(), reason="reads Linux's /proc")


def is_running(pid):
    """True while `pid` is a live process (a zombie is not)."""
    try:
        state = (PROC / str(pid) / "stat").read_text().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return False
    return state not in {"Z", "X"}


def wait_until_gone(pid, patience=30.0):
    deadline = time.monotonic() + patience
    while is_running(pid) and time.monotonic() < deadline:
        time.sleep(0.05)
    return not is_running(pid)


def listening_addresses(port):
    """The local addresses of the TCP sockets listening on `port`."""
    found = []
    for table in ("tcp", "tcp6"):
        path = PROC / "net" / table
        if not path.exists():
            continue
        for line in path.read_text().splitlines()[1:]:
            local, _remote, state = line.split()[1:4]
            address, port_hex = local.split(":")
            if state == "0A" and int(port_hex, 16) == port:
                found.append(address)
    return found


@linux_only
def test_emulator_listens_on_loopback_only(emulator):
    assert emulator.endpoint == f"http://{HOST}:{emulator.port}"
    assert listening_addresses(emulator.port) == ["0100007F"]  # 127.0.0.1, nothing else


def test_emulator_logs_each_request_it_answers(emulator, fresh_fs, folder):
    # The tests that show bad input never reaches the emulator count on it.
    fs = fresh_fs()
    before = len(emulator.requests())

    fs.pipe_file(f"{folder}/logged.bin", b"logged")
    assert fs.cat_file(f"{folder}/logged.bin") == b"logged"

    answered = emulator.requests()[before:]
    assert any(line.startswith("POST /upload/storage/v1/b/") and line.endswith(" 200") for line in answered), answered
    assert any(line.startswith("GET /") and "logged.bin" in line for line in answered), answered


@linux_only
def test_emulator_stops_when_the_block_using_it_fails(emulator_kind):
    with pytest.raises(RuntimeError, match="the test fails here"):
        with StorageEmulator(emulator_kind) as emulator:
            pid = emulator.pid
            raise RuntimeError("the test fails here")

    assert not is_running(pid)


@linux_only
def test_emulator_stops_when_its_parent_dies_without_stopping_it(emulator_kind):
    parent = subprocess.run(
        [
            sys.executable,
            "-c",
            "import os, sys, storage_emulator\n"
            "emulator = storage_emulator.StorageEmulator(sys.argv[1]).start()\n"
            "print(emulator.pid, flush=True)\n"
            "os._exit(3)\n",
            emulator_kind,
        ],
        capture_output=True,
        text=True,
        env={**os.environ, "PYTHONPATH": str(pathlib.Path(__file__).parents[1] / "support")},
        timeout=120,
    )
    assert parent.returncode == 3, parent.stderr
    orphan = int(parent.stdout)

    assert wait_until_gone(orphan)

