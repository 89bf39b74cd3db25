"""The documents agree with the stub and with the repository: each API
page's summary is its method's docstring in the stub, and the links that
`make docs` checks (docs/hooks.py) hold."""

import ast
import importlib.util
import pathlib

import pytest

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
API = REPOSITORY / "docs" / "api"


def stub_docstrings():
    tree = ast.parse((REPOSITORY / "stubs" / "storer.pyi").read_text())
    (storer_class,) = [node for node in tree.body if isinstance(node, ast.ClassDef)]
    return {node.name: ast.get_docstring(node) for node in storer_class.body if isinstance(node, ast.FunctionDef)}


def flat(text):
    return " ".join(text.split())


@pytest.mark.parametrize("method", sorted(set(stub_docstrings()) - {"__init__"}))
def test_each_methods_page_says_what_its_stub_docstring_says(method):
    page = API / f"{method}.md"
    assert page.is_file(), f"no API page for {method}"
    assert flat(stub_docstrings()[method]) in flat(page.read_text())


def test_the_api_pages_are_the_stubs_methods():
    assert {page.stem for page in API.glob("*.md")} - {"index"} == set(stub_docstrings()) - {"__init__"}


def test_links_of_the_documents_name_what_the_repository_holds():
    spec = importlib.util.spec_from_file_location("docs_hooks", REPOSITORY / "docs" / "hooks.py")
    hooks = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(hooks)

    assert hooks.all_problems() == []
