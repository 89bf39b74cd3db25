"""Data paths as real locations in the project's data bucket."""

import os
import uuid


def test_project_comes_from_the_test_credentials(GcsStorer, bucket):
    assert GcsStorer.project_id == os.environ["GOOGLE_CLOUD_PROJECT"]
    assert bucket == f"{GcsStorer.project_id}-morvane-data"


def test_records_stored_under_a_data_path_land_in_the_data_bucket(storer, bucket, fresh_fs):
    qov_id = f"source-{uuid.uuid4().hex[:8]}"
    path = storer.get_data_path(qov_id, "orders", "db1.public.items", "7")
    assert path == f"gs://{bucket}/{qov_id}/orders/db1/public/items/7"

    records = {storer.join(path, f"part-{number:04}.rec"): f"record {number}".encode() for number in range(3)}
    for location, data in records.items():
        storer.write(data, location)

    listed = fresh_fs().ls(f"{bucket}/{qov_id}/orders/db1/public/items/7", detail=False)
    assert sorted(listed) == sorted(location.removeprefix("gs://") for location in records)
    assert sorted(storer.walk_file(path)) == sorted(location.removeprefix("gs://") for location in records)
    for location, data in records.items():
        assert storer.read(location) == data
        assert storer.get_file_size(location) == len(data)


def test_empty_table_levels_become_real_folders(storer, bucket, fresh_fs):
    qov_id = f"source-{uuid.uuid4().hex[:8]}"
    path = storer.get_data_path(qov_id, "orders", "db1..items", "0")
    storer.write(b"x", storer.join(path, "part.rec"))

    assert fresh_fs().ls(f"{bucket}/{qov_id}/orders/db1", detail=False) == [f"{bucket}/{qov_id}/orders/db1/_"]
