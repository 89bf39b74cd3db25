"""GcsStorer at work, as an application of the qov framework uses it.

Starts a Cloud Storage emulator on loopback, creates the project's data
bucket, and stores, lists, reads, sizes and removes the record files of one
table under its data path. Nothing leaves the machine: google.auth reads
the fake test credentials, and gcsfs talks anonymously to the emulator,
which is stopped at the end whatever happens.

    make demo           # or, with the module built and installed:
    .venv/bin/python examples/demo.py
"""

from __future__ import annotations

import io
import os
import pathlib
import sys

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
SUPPORT = REPOSITORY / "tests" / "support"

# Before anything imports google.auth or gcsfs: fake credentials, a fixed
# project, and the metadata server pointed at a closed local port, so that
# google.auth.default() never looks beyond this machine.
os.environ.setdefault("GOOGLE_APPLICATION_CREDENTIALS", str(REPOSITORY / "tests" / "fixtures" / "credentials.json"))
os.environ.setdefault("GOOGLE_CLOUD_PROJECT", "storer-demo")
os.environ.update({"GCE_METADATA_HOST": "127.0.0.1:9", "GCE_METADATA_IP": "127.0.0.1:9", "NO_GCE_CHECK": "True"})

# The framework stand-in (qov_storer) and the emulator helper live with the
# tests; a developer build (STORER_BUILD_DIR) goes in front of the installed
# module, as for the tests.
sys.path[:0] = [*filter(None, [os.environ.get("STORER_BUILD_DIR")]), str(SUPPORT)]

import storage_emulator  # noqa: E402

storage_emulator.prepare_gcsfs_environment()

TABLE = ("src1", "orders", "db1.public.items", "7")  # qov_id, topic, table, start sequence


def size_text(size: int) -> str:
    return f"{size} bytes" if size < 1 << 20 else f"{size} bytes ({size / (1 << 20):.2f} MiB)"


def run() -> None:
    import storer as module
    from storer import GcsStorer

    print(f"Module storer from {os.path.dirname(module.__file__)}")
    print(f"Project {GcsStorer.project_id!r}, from google.auth.default()")
    storer = GcsStorer(token="anon")
    bucket = f"{GcsStorer.project_id}-morvane-data"
    storer.fs.mkdir(bucket)
    print(f"Created the project's data bucket {bucket}\n")

    path = storer.get_data_path(*TABLE)
    print("1. Where the table's data lives")
    print(f"   get_data_path{TABLE}")
    print(f"   -> {path}\n")

    print("2. Storing record files there")
    header = b"id,item,quantity\n"
    rows = b"".join(f"{number},item-{number % 97},{number % 13}\n".encode() for number in range(150000))
    names = [f"part-{number:04}.csv" for number in range(3)]
    locations = [storer.join(path, name) for name in names]
    small = header + rows[:200]
    storer.write(small, locations[0])
    print(f"   {names[0]}  write(bytes)                 {size_text(len(small))}")
    storer.write(io.BytesIO(header + rows), locations[1])
    pieces = -(-(len(header) + len(rows)) // (1 << 20))
    print(f"   {names[1]}  write(io.BytesIO)            {size_text(len(header) + len(rows))}, copied in {pieces} pieces")
    chunks = [header, rows[:300], rows[300:600]]
    for stream in storer.get_io_wb_stream(locations[2]):
        for chunk in chunks:
            stream.write(chunk)
    print(f"   {names[2]}  get_io_wb_stream, {len(chunks)} writes   stored when the generator finished")
    print(f"   exists() for each: {[storer.exists(location) for location in locations]}\n")

    print("3. Listing them with walk_file")
    listed = list(storer.walk_file(path))
    for location in listed:
        print(f"   {location}")
    print()

    print("4. Reading one back through get_io_stream")
    for stream in storer.get_io_stream(locations[1]):
        first_lines = [stream.readline().decode().rstrip() for _ in range(3)]
    print(f"   {names[1]} begins with: {' | '.join(first_lines)}")
    same = storer.read(locations[1]) == header + rows
    print(f"   read() gives back every byte written: {'yes' if same else 'NO'}\n")
    if not same:
        raise SystemExit("the record file read back differs from what was written")

    print("5. Sizes, then removal")
    for location in listed:
        size = storer.get_file_size(location)
        print(f"   get_file_size({location.rsplit('/', 1)[1]}) -> {'no size' if size is None else size_text(size)}")
    removed = [storer.remove(location) for location in listed]
    left = [location for location in listed if storer.exists(location)]
    print(f"   remove() for each -> {removed}; left afterwards: {left or 'none'}")
    print(f"   remove() of a file already gone -> {storer.remove(listed[0])}")
    if left or list(storer.walk_file(path)):
        raise SystemExit(f"files left behind: {left}")


def main() -> int:
    with storage_emulator.StorageEmulator() as emulator:
        # gcsfs sends every request to the emulator named here.
        os.environ["STORAGE_EMULATOR_HOST"] = emulator.endpoint
        print(f"Cloud Storage emulator started; STORAGE_EMULATOR_HOST={emulator.endpoint}")
        run()
        answered = len(emulator.requests())
    print(f"\nThe emulator answered {answered} requests and is stopped.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
