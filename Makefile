# Everything a fresh clone needs: `make test` and `make demo` create the
# virtual environment, install the pinned dependencies and build the module.

PYTHON ?= $(shell command -v python3.11 2>/dev/null || command -v python3)
VENV   := .venv
PY     := $(VENV)/bin/python
PIP    := $(PY) -m pip
STAMP  := $(VENV)/.installed-$(shell cat constraints.txt pyproject.toml | cksum | cut -d' ' -f1)

# No test, demo or benchmark may reach anything but loopback: fake
# credentials, a fixed project, and a metadata-server guard that points at
# a closed local port.
export GOOGLE_APPLICATION_CREDENTIALS := $(CURDIR)/tests/fixtures/credentials.json
export GOOGLE_CLOUD_PROJECT ?= storer-demo
export GCE_METADATA_HOST := 127.0.0.1:9
export GCE_METADATA_IP := 127.0.0.1:9
export NO_GCE_CHECK := True

.PHONY: all venv build test demo bench test-sanitize clean

all: test

$(STAMP): constraints.txt pyproject.toml
	@$(PYTHON) -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 11) else "storer needs CPython 3.11; set PYTHON=/path/to/python3.11")'
	test -x $(PY) || $(PYTHON) -m venv $(VENV)
	$(PIP) install -q --upgrade pip -c constraints.txt || true
	$(PIP) install -q -c constraints.txt scikit-build-core cmake ninja gcsfs google-auth pytest gcp-storage-emulator mypy
	rm -f $(VENV)/.installed-*
	touch $@

venv: $(STAMP)

build: $(STAMP)
	$(PIP) install -q --no-build-isolation --no-deps .

test: build
	$(PY) -m pytest $(PYTEST_ARGS)

demo: build
	$(PY) examples/demo.py

clean:
	rm -rf build dist $(VENV)
