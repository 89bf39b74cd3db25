"""Packaging tests build the project from source and install it (slow);
they carry the mark `packaging`, so `-m "not packaging"` leaves them out of
a quick run."""


def pytest_configure(config):
    config.addinivalue_line("markers", "packaging: builds and installs the wheel (slow)")
