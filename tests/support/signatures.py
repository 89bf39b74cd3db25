"""The methods of a storer class and their parameters, read from the
classes and code objects themselves: tables of names and signatures come
from the model as the running interpreter compiled it."""

import inspect

CO_VARARGS = inspect.CO_VARARGS
CO_VARKEYWORDS = inspect.CO_VARKEYWORDS


def functions_of(storer_class):
    """{name: function} of the methods defined in the class body, in its
    order; a classmethod gives the function it wraps."""
    found = {}
    for name, attribute in vars(storer_class).items():
        function = getattr(attribute, "__func__", attribute)
        if hasattr(function, "__code__"):
            found[name] = function
    return found


def parameters(function):
    """(the positional parameter names, the collector as written: "*args",
    "**kwargs" or None)."""
    code = function.__code__
    params = list(code.co_varnames[:code.co_argcount])
    collector = None
    if code.co_flags & CO_VARARGS:
        collector = "*" + code.co_varnames[code.co_argcount]
    elif code.co_flags & CO_VARKEYWORDS:
        collector = "**" + code.co_varnames[code.co_argcount]
    return params, collector


def inner_code(function, name):
    """The code object of the comprehension or generator expression `name`
    compiled inside `function`, or None where the interpreter inlines it."""
    for constant in function.__code__.co_consts:
        if inspect.iscode(constant) and constant.co_name == name:
            return constant
    return None
