"""Calls near the recursion limit, against the plain model: a method call
counts as a Python frame's does, and so do the inner frames of join and
get_data_path, also on the paths that run without a frame of their own."""

import pytest

import storer_model
from fake_fs import FakeFileSystem

CALLS = {
    "join": lambda storer: storer.join("a", "b"),
    "join of none": lambda storer: storer.join(),
    "get_data_path": lambda storer: storer.get_data_path("q", "t", "db.items", "7"),
    "mkdir": lambda storer: storer.mkdir("a/b"),
    "exists": lambda storer: storer.exists("a/b"),
}


def near_the_recursion_limit(storer_class, call, headroom):
    """What call(storer) does when made `headroom` levels above the
    deepest level a Python function reaches."""
    storer = type("Demo", (storer_class,), {"project_id": "demo"})(fs=FakeFileSystem())

    def make_call():
        try:
            return call(storer)
        except RecursionError:
            # The message differs on 3.11 where a C call of the model's (a
            # text method) reaches the limit first; where the limit is
            # reached is what counts.
            return RecursionError

    def descend():
        try:
            levels = descend()
        except RecursionError:
            levels = [-1, None]
        levels[0] += 1
        if levels[0] == headroom:
            levels[1] = make_call()
        return levels

    return descend()[1]


@pytest.mark.parametrize("headroom", [0, 1, 2, 3])
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_calls_near_the_recursion_limit_match_plain_python(GcsStorer, call, headroom):
    expected = near_the_recursion_limit(storer_model.GcsStorer, call, headroom)
    assert near_the_recursion_limit(GcsStorer, call, headroom) == expected
