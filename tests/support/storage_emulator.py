"""A Cloud Storage emulator in a child process, on loopback only.

    with StorageEmulator() as emulator:
        fs = gcsfs.GCSFileSystem(token="anon", endpoint_url=emulator.endpoint)

The child serves the emulator's JSON API from memory on a port the kernel
picks on 127.0.0.1, prints that port, and serves until its standard input
reaches its end. Closing the pipe stops it, and so does the parent dying, so
no emulator outlives the tests or the demo that started it. Each request it
answers is logged, one line each, so a caller can tell whether anything
reached it.

Running this file as a script is the child's side of that arrangement.
"""

from __future__ import annotations

import os
import pathlib
import queue
import subprocess
import sys
import tempfile
import threading
from types import TracebackType

HOST = "127.0.0.1"

# gcsfs settings the clients of the emulator need, to be in the environment
# before gcsfs is first imported. By default gcsfs.GCSFileSystem is the class
# that probes every bucket's storage layout over gRPC before opening a file;
# the emulator speaks only the JSON API, and each failed probe costs a minute
# of retries. With the probe off, gcsfs.GCSFileSystem is the JSON-API class,
# which is all the emulator serves.
GCSFS_ENVIRONMENT = {"GCSFS_EXPERIMENTAL_ZB_HNS_SUPPORT": "false"}

_REQUEST_MARK = "request: "


def prepare_gcsfs_environment() -> None:
    """Puts GCSFS_ENVIRONMENT in place; must run before gcsfs is imported."""
    os.environ.update(GCSFS_ENVIRONMENT)


def check_gcsfs_environment() -> None:
    """Fails when gcsfs was imported before prepare_gcsfs_environment()."""
    import gcsfs
    import gcsfs.core

    if gcsfs.GCSFileSystem is not gcsfs.core.GCSFileSystem:
        raise RuntimeError(
            "gcsfs was imported before its environment for the emulator was set "
            f"({GCSFS_ENVIRONMENT}); set it before anything imports gcsfs"
        )


class StorageEmulator:
    """One emulator process; `start()`/`stop()` or a `with` block."""

    def __init__(self, *, start_timeout: float = 30.0) -> None:
        self.start_timeout = start_timeout
        self.port: int | None = None
        self._process: subprocess.Popen[bytes] | None = None
        self._log_dir: tempfile.TemporaryDirectory[str] | None = None

    @property
    def endpoint(self) -> str:
        """The URL gcsfs takes as STORAGE_EMULATOR_HOST or endpoint_url."""
        if self.port is None:
            raise RuntimeError("the emulator is not running")
        return f"http://{HOST}:{self.port}"

    @property
    def pid(self) -> int:
        if self._process is None:
            raise RuntimeError("the emulator is not running")
        return self._process.pid

    @property
    def log_path(self) -> pathlib.Path:
        if self._log_dir is None:
            raise RuntimeError("the emulator was never started")
        return pathlib.Path(self._log_dir.name) / "emulator.log"

    def start(self) -> StorageEmulator:
        if self._process is not None:
            raise RuntimeError("the emulator is already running")
        if self._log_dir is not None:
            self._log_dir.cleanup()
        self._log_dir = tempfile.TemporaryDirectory(prefix="storage-emulator-")
        with open(self.log_path, "wb") as log:
            self._process = subprocess.Popen(
                [sys.executable, "-I", str(pathlib.Path(__file__).resolve())],
                stdin=subprocess.PIPE,
                stdout=subprocess.PIPE,
                stderr=log,
            )
        try:
            self.port = int(self._first_line())
        except BaseException:
            self.stop()
            raise
        return self

    def stop(self) -> None:
        """Stops the emulator and waits for it; safe to call more than once."""
        process, self._process = self._process, None
        self.port = None
        if process is None:
            return
        assert process.stdin is not None and process.stdout is not None
        try:
            process.stdin.close()
            process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired):
            process.kill()
            process.wait()
        finally:
            process.stdout.close()

    def kill(self) -> None:
        """Stops the emulator at once, as a crash would; requests then fail."""
        if self._process is not None:
            self._process.kill()
            self._process.wait()
        self.stop()

    def requests(self) -> list[str]:
        """The request lines the emulator has answered, oldest first."""
        text = self.log_path.read_text(errors="replace")
        return [line.split(_REQUEST_MARK, 1)[1] for line in text.splitlines() if _REQUEST_MARK in line]

    def __enter__(self) -> StorageEmulator:
        return self.start()

    def __exit__(
        self,
        exc_type: type[BaseException] | None,
        exc: BaseException | None,
        traceback: TracebackType | None,
    ) -> None:
        self.stop()
        if self._log_dir is not None:
            self._log_dir.cleanup()

    def _first_line(self) -> str:
        # Read in a thread: a child that dies or hangs before printing must
        # not hold the caller forever.
        assert self._process is not None and self._process.stdout is not None
        lines: queue.Queue[bytes] = queue.Queue()
        stdout = self._process.stdout
        threading.Thread(target=lambda: lines.put(stdout.readline()), daemon=True).start()
        try:
            line = lines.get(timeout=self.start_timeout).decode().strip()
        except queue.Empty:
            line = ""
        if not line.isdigit():
            raise RuntimeError(f"the storage emulator did not start:\n{self.log_path.read_text(errors='replace')}")
        return line


def _serve() -> None:
    """The child: serve from memory until standard input ends."""
    import functools
    import http.server
    import logging

    from gcp_storage_emulator.server import RequestHandler
    from gcp_storage_emulator.storage import Storage

    logging.basicConfig(level=logging.WARNING, format="%(levelname)s %(name)s: %(message)s", stream=sys.stderr)

    class LoggedRequestHandler(RequestHandler):  # type: ignore[misc]
        def log_request(self, code: int | str = "-", size: int | str = "-") -> None:
            sys.stderr.write(f"{_REQUEST_MARK}{self.requestline} {code}\n")
            sys.stderr.flush()

    handler = functools.partial(LoggedRequestHandler, Storage(use_memory_fs=True))
    httpd = http.server.HTTPServer((HOST, 0), handler)

    def stop_at_end_of_input() -> None:
        sys.stdin.buffer.read()
        httpd.shutdown()

    threading.Thread(target=stop_at_end_of_input, daemon=True).start()
    print(httpd.server_address[1], flush=True)
    try:
        httpd.serve_forever()
    finally:
        httpd.server_close()


if __name__ == "__main__":
    _serve()
