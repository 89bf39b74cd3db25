"""MkDocs hooks (mkdocs.yml): after the build, the links of the top-level
documents (README.md, CONTRIBUTING.md ...) are checked against the
repository, as the pages' own links are checked by MkDocs.

Those documents are read on PyPI and on the forge, where a relative link
breaks, so every link into the project is absolute: the project's URL
(pyproject.toml's [project.urls] Homepage, the one place that names it),
then /blob/main/ or /tree/main/ and a path of the repository. The check is
offline: no link is followed, a link into the project must name a file or
directory that exists here (and a heading of a Markdown file, after #), and
no link may be relative.
"""

from __future__ import annotations

import pathlib
import re
import tomllib

REPOSITORY = pathlib.Path(__file__).resolve().parent.parent
DOCUMENTS = ("README.md", "CONTRIBUTING.md", "CHANGELOG.md", "SECURITY.md")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def project_url() -> str:
    with open(REPOSITORY / "pyproject.toml", "rb") as file:
        return tomllib.load(file)["project"]["urls"]["Homepage"]


def anchors(markdown: str) -> set[str]:
    """The anchors of a Markdown file's headings, as the forge makes them."""
    found = set()
    for heading in re.findall(r"^#+ (.+)$", markdown, flags=re.MULTILINE):
        text = re.sub(r"[`*]", "", heading).strip().lower()
        found.add(re.sub(r"\s", "-", re.sub(r"[^\w\s-]", "", text)))
    return found


def link_problems(document: pathlib.Path, relative: bool = False) -> list[str]:
    """What is wrong with the links of `document`; `relative`: its relative
    links are MkDocs's to check (the pages of docs/)."""
    base = project_url()
    problems = []
    text = re.sub(r"```.*?```", "", document.read_text(), flags=re.DOTALL)
    for target in LINK.findall(text):
        if target.startswith(("mailto:", "#")):
            continue
        if not target.startswith(("https://", "http://")):
            if relative:
                continue
            problems.append(f"{document.name}: relative link {target} (breaks on PyPI; use {base}/blob/main/...)")
            continue
        if not target.startswith(base):
            continue
        rest = target[len(base):]
        if rest in ("", "/", "/issues", "/releases", "/security/advisories/new"):
            continue
        match = re.fullmatch(r"/(?:blob|tree|raw)/main/([^#]+)(?:#(.+))?", rest)
        if not match:
            problems.append(f"{document.name}: {target} is no file of the repository")
            continue
        path = REPOSITORY / match.group(1)
        if not path.exists():
            problems.append(f"{document.name}: {target} names {match.group(1)}, which does not exist")
        elif match.group(2) and (path.suffix != ".md" or match.group(2) not in anchors(path.read_text())):
            problems.append(f"{document.name}: {target} names no heading of {match.group(1)}")
    return problems


def all_problems() -> list[str]:
    problems = []
    for name in DOCUMENTS:
        problems += link_problems(REPOSITORY / name)
    for page in sorted((REPOSITORY / "docs").rglob("*.md")):
        problems += link_problems(page, relative=True)
    mkdocs = (REPOSITORY / "mkdocs.yml").read_text()
    if f"repo_url: {project_url()}\n" not in mkdocs:
        problems.append(f"mkdocs.yml: repo_url is not the project's URL {project_url()}")
    return problems


def on_post_build(config, **kwargs):
    from mkdocs.exceptions import PluginError

    problems = all_problems()
    if problems:
        raise PluginError("links of the top-level documents:\n  " + "\n  ".join(problems))
