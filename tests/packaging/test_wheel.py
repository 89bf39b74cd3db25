"""`pip wheel .` gives a wheel that installs, imports and carries its types,
its name and license, and runs on the glibc of manylinux_2_28."""

import email.parser
import os
import pathlib
import re
import subprocess
import sys
import sysconfig
import zipfile

import pytest

pytestmark = pytest.mark.packaging

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
SUPPORT = REPOSITORY / "tests" / "support"
STUB = REPOSITORY / "stubs" / "storer.pyi"
EXTENSION = "storer" + sysconfig.get_config_var("EXT_SUFFIX")


def run(*command, **options):
    process = subprocess.run(command, capture_output=True, text=True, timeout=1800, **options)
    if process.returncode != 0:
        pytest.fail(f"{' '.join(map(str, command))} failed ({process.returncode}):\n{process.stdout}\n{process.stderr}")
    return process


@pytest.fixture(scope="session")
def wheel(tmp_path_factory):
    # No build isolation: the build tools come from the project's
    # environment, so the build needs no package index.
    work = tmp_path_factory.mktemp("wheel")
    run(
        sys.executable, "-m", "pip", "wheel", "--no-deps", "--no-build-isolation", "--quiet",
        "--wheel-dir", work / "dist", "--config-settings", f"build-dir={work / 'build'}", REPOSITORY,
    )  # fmt: skip
    (built,) = (work / "dist").glob("qov_storer_gcs-*.whl")
    return built


@pytest.fixture(scope="session")
def fresh_environment(wheel, tmp_path_factory):
    """A new virtual environment with the wheel installed and nothing else.

    Its dependencies (gcsfs, google-auth) are seen through a .pth file
    naming the project environment's site-packages, so nothing is fetched.
    """
    root = tmp_path_factory.mktemp("fresh") / "venv"
    run(sys.executable, "-m", "venv", "--without-pip", root)
    python = root / ("Scripts/python.exe" if sys.platform == "win32" else "bin/python")
    run(sys.executable, "-m", "pip", "--python", python, "install", "--quiet", "--no-deps", "--no-index", wheel)
    site_packages = pathlib.Path(
        run(python, "-c", "import sysconfig; print(sysconfig.get_paths()['platlib'])").stdout.strip()
    )
    (site_packages / "project-environment.pth").write_text(sysconfig.get_paths()["purelib"] + "\n")
    return python, site_packages


def test_wheel_holds_the_module_and_its_types_once(wheel):
    with zipfile.ZipFile(wheel) as archive:
        library = {name for name in archive.namelist() if ".dist-info/" not in name}
        assert library == {EXTENSION, "storer-stubs/__init__.pyi"}
        assert archive.read("storer-stubs/__init__.pyi") == STUB.read_bytes()


def test_check_wheel_contents_finds_nothing(wheel):
    # The project's configuration (pyproject.toml) and the two top-level
    # entries named exactly.
    process = run(
        sys.executable, "-m", "check_wheel_contents", "--toplevel", f"{EXTENSION},storer-stubs", wheel,
        cwd=REPOSITORY,
    )  # fmt: skip
    assert process.stdout.strip() == f"{wheel}: OK"


def test_wheel_metadata_names_the_distribution_and_its_license(wheel):
    with zipfile.ZipFile(wheel) as archive:
        (metadata_name,) = [name for name in archive.namelist() if name.endswith(".dist-info/METADATA")]
        metadata = email.parser.Parser().parsestr(archive.read(metadata_name).decode())
        license_text = archive.read(metadata_name.replace("METADATA", "licenses/LICENSE"))

    assert metadata["Name"] == "qov-storer-gcs"
    assert tuple(map(int, metadata["Metadata-Version"].split("."))) >= (2, 2)
    assert metadata["License-Expression"] == "Apache-2.0"
    assert metadata.get_all("License-File") == ["LICENSE"]
    assert license_text == (REPOSITORY / "LICENSE").read_bytes()
    assert {"Typing :: Typed", "Programming Language :: Python :: Implementation :: CPython"} <= set(
        metadata.get_all("Classifier")
    )


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="glibc symbol versions are for Linux")
def test_extension_needs_no_glibc_symbol_newer_than_manylinux_2_28(wheel):
    # The versions an ELF object needs are named in its dynamic string table,
    # one NUL-terminated "GLIBC_2.x" each.
    with zipfile.ZipFile(wheel) as archive:
        extension = archive.read(EXTENSION)
    needed = {tuple(map(int, found.split(b"."))) for found in re.findall(rb"GLIBC_([0-9.]+)\0", extension)}

    assert needed, "no glibc symbol version found: not a glibc build?"
    assert max(needed) <= (2, 28), sorted(needed)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="ELF dependencies are for Linux")
def test_extension_needs_no_cxx_runtime_library(wheel):
    # The C library is the one library it needs: the C++ runtime would be one
    # more library to find, map and bind at every import, and its symbol
    # versions would tie the wheel to a newer system than manylinux_2_28.
    with zipfile.ZipFile(wheel) as archive:
        extension = archive.read(EXTENSION)
    found = sorted(set(re.findall(rb"(libstdc\+\+[^\0]*|GLIBCXX_[0-9.]+|CXXABI_[0-9.]+)\0", extension)))

    assert found == [], found


def test_installed_wheel_imports_in_a_fresh_environment(fresh_environment, tmp_path):
    python, site_packages = fresh_environment
    process = run(
        python,
        "-c",
        "import importlib.machinery, inspect, storer, qov_storer\n"
        "spec = importlib.machinery.PathFinder.find_spec('storer')\n"
        "print(spec.origin)\n"
        "assert issubclass(storer.GcsStorer, qov_storer.IOStorer)\n"
        "assert inspect.isgeneratorfunction(storer.GcsStorer.walk_file)\n"
        "print(storer.GcsStorer.project_id)\n",
        env={**os.environ, "PYTHONPATH": str(SUPPORT)},
        cwd=tmp_path,
    )

    origin, project = process.stdout.split()
    assert pathlib.Path(origin) == site_packages / EXTENSION
    assert project == os.environ["GOOGLE_CLOUD_PROJECT"]
    assert (site_packages / "storer-stubs" / "__init__.pyi").is_file()


def test_mypy_takes_the_types_from_the_installed_wheel(fresh_environment, tmp_path):
    python, site_packages = fresh_environment
    usage = tmp_path / "usage.py"
    usage.write_bytes((REPOSITORY / "tests" / "typing" / "usage.py").read_bytes())

    process = run(
        python, "-m", "mypy", "--strict", "--verbose", "--python-executable", python,
        "--config-file", REPOSITORY / "pyproject.toml", "--cache-dir", tmp_path / "cache", usage,
        env={**os.environ, "MYPYPATH": str(SUPPORT)},
        cwd=tmp_path,
    )  # fmt: skip

    assert f"Parsing {site_packages / 'storer-stubs' / '__init__.pyi'} (storer)" in process.stderr
