"""Every `python` block of README.md and of the pages under docs/ runs, as
written, against each emulator: a page's blocks in order in a fresh
interpreter, the API pages after the setup of docs/api/index.md. A block
preceded by `<!-- not run: reason -->` needs what the suite cannot have (a
real bucket) and is only compiled."""

import pathlib
import re

import pytest

from safe_environment import run_python

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"(<!-- not run: [^>]*-->\n)?```python\n(.*?)```", re.DOTALL)
SETUP = REPOSITORY / "docs" / "api" / "index.md"
PAGES = [REPOSITORY / "README.md", *sorted((REPOSITORY / "docs").rglob("*.md"))]


def blocks(page):
    """The page's blocks to run, and those only to compile."""
    run, compiled = [], []
    for not_run, code in BLOCK.findall(page.read_text()):
        (compiled if not_run else run).append(code)
    return run, compiled


@pytest.mark.parametrize(
    "page", [page for page in PAGES if any(blocks(page))], ids=lambda page: str(page.relative_to(REPOSITORY))
)
def test_the_pages_examples_run_against_the_emulator(page, emulator, tmp_path):
    run, compiled = blocks(page)
    for code in compiled:
        compile(code, str(page), "exec")
    if page.parent == SETUP.parent and page != SETUP:
        run = blocks(SETUP)[0] + run
    script = tmp_path / "example.py"
    script.write_text("\n".join(run))

    process = run_python(
        f"exec(compile(open({str(script)!r}).read(), {str(page.name)!r}, 'exec'))",
        env={"STORAGE_EMULATOR_HOST": emulator.endpoint},
        timeout=120,
    )

    # Logging of gcsfs's requests (debugging.md) goes to stderr; a warning
    # or a traceback must not.
    assert "Warning" not in process.stderr and "Traceback" not in process.stderr, process.stderr
