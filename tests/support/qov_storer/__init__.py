"""A stand-in for the qov framework's storage package, for tests and the demo.

Only what GcsStorer relies on: a base class ``IOStorer`` whose initializer
accepts any keyword arguments. It is not part of the product.
"""


class IOStorer:
    """Base of every qov storer."""

    store_types: list = []
    path_separator = "/"

    def __init__(self, **kwargs):
        self.options = dict(kwargs)

    def __repr__(self):
        return f"<{type(self).__name__} {sorted(self.options)}>"
