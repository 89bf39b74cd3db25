"""A stand-in for the qov framework's storage package, for tests and the demo.

Only what GcsStorer relies on: a base class ``IOStorer`` whose initializer
accepts any keyword arguments. It is not part of the product.
"""

from typing import Any, ClassVar


class IOStorer:
    """Base of every qov storer."""

    store_types: ClassVar[list[str]] = []
    path_separator: ClassVar[str] = "/"

    def __init__(self, **kwargs: Any) -> None:
        self.options = dict(kwargs)

    def __repr__(self) -> str:
        return f"<{type(self).__name__} {sorted(self.options)}>"
