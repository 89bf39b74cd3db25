"""The demo runs through on its own emulator and says what it did."""

import os
import pathlib
import subprocess
import sys

DEMO = pathlib.Path(__file__).resolve().parents[2] / "examples" / "demo.py"


def test_demo_runs_every_step_and_exits_cleanly(tmp_path, storer_module):
    environment = {key: value for key, value in os.environ.items() if key != "STORAGE_EMULATOR_HOST"}
    process = subprocess.run(
        [sys.executable, str(DEMO)], capture_output=True, text=True, env=environment, cwd=tmp_path, timeout=300
    )

    assert process.returncode == 0, process.stdout + process.stderr
    output = process.stdout
    # The module under test, also from another working directory: a
    # developer build when STORER_BUILD_DIR names one, else the installed one.
    assert f"Module storer from {os.path.dirname(storer_module.__file__)}\n" in output
    project = os.environ["GOOGLE_CLOUD_PROJECT"]
    assert f"-> gs://{project}-morvane-data/src1/orders/db1/public/items/7\n" in output
    for step in ("1. ", "2. ", "3. ", "4. ", "5. "):
        assert f"\n{step}" in output
    assert output.count(f"{project}-morvane-data/src1/orders/db1/public/items/7/part-") == 3  # walk_file
    assert "read() gives back every byte written: yes" in output
    assert "left afterwards: none" in output
    assert output.rstrip().endswith("and is stopped.")
    assert process.stderr == ""
