"""Every `python` block of README.md and of the pages under docs/ runs, as
written, against each emulator: a page's blocks in order in a fresh
interpreter, the API pages after the setup of docs/api/index.md.

A page may show one program two ways, with blocks marked
`<!-- real bucket only -->` and `<!-- emulator only -->`. The emulator's
way runs as every other block does. The real bucket's way runs against the
emulator too, as a program on Google Cloud runs: google.auth's default
credentials (a service account's file whose token endpoint is a local
stand-in that hands out an access token), and gcsfs's default endpoint,
which STORAGE_EMULATOR_HOST points at the emulator.
"""

import http.server
import json
import os
import pathlib
import re
import threading

import pytest

from safe_environment import run_python

REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
BLOCK = re.compile(r"(?:<!-- (real bucket|emulator) only -->\n)?```python\n(.*?)```", re.DOTALL)
SETUP = REPOSITORY / "docs" / "api" / "index.md"
PAGES = [REPOSITORY / "README.md", *sorted((REPOSITORY / "docs").rglob("*.md"))]


def blocks(page, way="emulator"):
    """The page's blocks that run, the other way's left out."""
    return [code for only, code in BLOCK.findall(page.read_text()) if only in ("", way)]


def run_page(page, way, environment, tmp_path):
    code = blocks(page, way)
    if page.parent == SETUP.parent and page != SETUP:
        code = blocks(SETUP) + code
    script = tmp_path / f"{way.replace(' ', '-')}.py"
    script.write_text("\n".join(code))
    process = run_python(
        f"exec(compile(open({str(script)!r}).read(), {page.name!r}, 'exec'))", env=environment, timeout=120
    )
    # Logging of gcsfs's requests (debugging.md) goes to stderr; a warning
    # or a traceback must not.
    assert "Warning" not in process.stderr and "Traceback" not in process.stderr, process.stderr


@pytest.mark.parametrize(
    "page", [page for page in PAGES if blocks(page)], ids=lambda page: str(page.relative_to(REPOSITORY))
)
def test_the_pages_examples_run_against_the_emulator(page, emulator, tmp_path):
    run_page(page, "emulator", {"STORAGE_EMULATOR_HOST": emulator.endpoint}, tmp_path)


class TokenEndpoint(http.server.BaseHTTPRequestHandler):
    """OAuth's token endpoint, as far as a service account's token grant
    needs it (the signed assertion is not checked)."""

    refreshes = 0

    def do_POST(self):
        self.rfile.read(int(self.headers["Content-Length"]))
        type(self).refreshes += 1
        body = json.dumps({"access_token": "stand-in-token", "expires_in": 3600, "token_type": "Bearer"}).encode()
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def private_key_pem():
    """A new RSA key, with the library the installed google-auth signs with."""
    try:
        from cryptography.hazmat.primitives import serialization
        from cryptography.hazmat.primitives.asymmetric import rsa
    except ImportError:  # an older google-auth signs with rsa
        import rsa as legacy

        return legacy.newkeys(2048)[1].save_pkcs1().decode()
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    return key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8, serialization.NoEncryption()
    ).decode()


@pytest.fixture
def token_endpoint():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), TokenEndpoint)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    TokenEndpoint.refreshes = 0
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}/token"
    finally:
        server.shutdown()
        server.server_close()
        thread.join()


@pytest.mark.parametrize(
    "page",
    [page for page in PAGES if blocks(page, "real bucket") != blocks(page)],
    ids=lambda page: str(page.relative_to(REPOSITORY)),
)
def test_the_real_buckets_way_runs_with_default_credentials(page, emulator, token_endpoint, tmp_path):
    # A real project's data bucket exists already.
    import gcsfs

    fs = gcsfs.GCSFileSystem(token="anon", skip_instance_cache=True, use_listings_cache=False)
    bucket = f"{os.environ['GOOGLE_CLOUD_PROJECT']}-morvane-data"
    if not fs.exists(bucket):
        fs.mkdir(bucket)
    credentials = tmp_path / "credentials.json"
    credentials.write_text(json.dumps({
        "type": "service_account", "project_id": os.environ["GOOGLE_CLOUD_PROJECT"],
        "client_email": "stand-in@stand-in.iam.gserviceaccount.com", "client_id": "1",
        "private_key_id": "stand-in", "private_key": private_key_pem(), "token_uri": token_endpoint,
    }))  # fmt: skip
    # Nothing may ask beyond loopback: the grant goes to the stand-in.
    from google.oauth2 import service_account

    assert service_account.Credentials.from_service_account_file(str(credentials))._token_uri == token_endpoint
    environment = {"STORAGE_EMULATOR_HOST": emulator.endpoint, "GOOGLE_APPLICATION_CREDENTIALS": str(credentials)}

    run_page(page, "real bucket", environment, tmp_path)

    assert TokenEndpoint.refreshes >= 1
