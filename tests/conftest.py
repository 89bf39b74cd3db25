"""Shared set-up for every test: the safe environment and import paths of
tests/support/safe_environment.py, and the module itself."""

import pathlib
import sys

import pytest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent / "support"))

import safe_environment  # noqa: E402

safe_environment.apply()


@pytest.fixture(scope="session")
def storer_module():
    import storer

    return storer


@pytest.fixture(scope="session")
def GcsStorer(storer_module):
    return storer_module.GcsStorer
