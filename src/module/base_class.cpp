/*
 * Looks for the base class first as an attribute of the package, then, for a real module, as a
 * submodule it imports, then as an attribute once more, and raises ImportError when all of that
 * finds nothing. The helpers return an empty Ref both for "absent" and for "failed"; the pending
 * exception, or the `failed` flag, tells the two apart, so each step must be checked before the
 * next one runs.
 */
#include "module/base_class.hpp"

#include "foundation/call.hpp"
#include "foundation/names.hpp"

namespace {

// `IOStorer` of `package`; an empty Ref with no exception when it has none.
Ref read_attribute(PyObject* package) {
    Ref value = get_attr(package, names.IOStorer);
    // Only AttributeError counts as absent; any other exception stays pending, and the caller
    // stops on it.
    if (!value && pending_exception_matches(PyExc_AttributeError)) {
        PyErr_Clear();
    }
    return value;
}

// The package's name as relative imports work it out: __package__, else
// __spec__.parent, else __name__.
Ref package_name(PyObject* package) {
    PyObject* namespace_ = PyModule_GetDict(package);
    PyObject* found = PyDict_GetItemWithError(namespace_, names.dunder_package);
    if (found != nullptr && found != Py_None) {
        return Ref::borrow(found);
    }
    // A null result means either a missing key or a failed lookup, so the error is checked before
    // falling back to the next source.
    if (PyErr_Occurred()) {
        return Ref();
    }
    PyObject* spec = PyDict_GetItemWithError(namespace_, names.dunder_spec);
    if (spec != nullptr && spec != Py_None) {
        return get_attr_named(spec, "parent");
    }
    if (PyErr_Occurred()) {
        return Ref();
    }
    found = PyDict_GetItemWithError(namespace_, names.dunder_name);
    if (found == nullptr && !PyErr_Occurred()) {
        PyErr_SetObject(PyExc_KeyError, names.dunder_name);
    }
    return Ref::borrow(found);
}

// A submodule qov_storer.IOStorer, imported and taken from sys.modules; an
// empty Ref with no exception when there is none.
Ref import_submodule(const InterpreterCache& cache, PyObject* package, PyObject* module_namespace, bool& failed) {
    Ref parent = package_name(package);
    if (!parent) {
        failed = true;
        return Ref();
    }
    Ref dotted = Ref::steal(PyUnicode_FromFormat("%S.%U", parent.get(), names.IOStorer));
    Ref no_fromlist = Ref::steal(PyTuple_New(0));
    Ref level = Ref::steal(PyLong_FromLong(0));
    if (!dotted || !no_fromlist || !level) {
        failed = true;
        return Ref();
    }
    // With an empty from-list and level 0, importing "a.b" returns the top package "a", so the
    // result only shows success and the submodule itself is read from sys.modules.
    Ref imported = call(cache.import_function, dotted.get(), module_namespace, module_namespace,
                        no_fromlist.get(), level.get());
    if (imported) {
        PyObject* entry = PyDict_GetItemWithError(PyImport_GetModuleDict(), dotted.get());
        if (entry != nullptr) {
            return Ref::borrow(entry);
        }
    }
    // Drops whatever the import raised, errors from the submodule's own body included; only
    // failures before the import set `failed`.
    PyErr_Clear();
    return Ref();
}

Ref cannot_import(PyObject* package) {
    Ref name = get_attr(package, names.dunder_name);
    if (!name) {
        PyErr_Clear();
        name = text("<unknown module name>");
    }
    // The module's __file__, when it is a text, as the interpreter's own
    // message reads it.
    PyObject* file = PyModule_Check(package) ? PyDict_GetItemWithError(PyModule_GetDict(package), names.dunder_file)
                                             : nullptr;  // borrowed
    Ref path = file != nullptr && PyUnicode_Check(file) ? Ref::borrow(file) : Ref();
    if (!path) {
        PyErr_Clear();
        path = text("unknown location");
    }
    if (!name || !path) {
        return Ref();
    }
    // Without a text __file__ this reads: cannot import name 'IOStorer' from 'qov_storer' (unknown
    // location).
    Ref message = Ref::steal(
        PyUnicode_FromFormat("cannot import name %R from %R (%S)", names.IOStorer, name.get(), path.get()));
    if (message) {
        PyErr_SetImportError(message.get(), name.get(), path.get());
    }
    return Ref();
}

}  // namespace

Ref take_base_class(const InterpreterCache& cache, PyObject* package, PyObject* module_namespace) {
    if (PyModule_Check(package)) {
        Ref base = read_attribute(package);
        if (base || PyErr_Occurred()) {
            return base;
        }
        bool failed = false;
        base = import_submodule(cache, package, module_namespace, failed);
        if (base || failed) {
            return base;
        }
    }
    // Reached directly when the package isn't a module object, or after the import attempt, which
    // may have bound the name meanwhile.
    Ref base = read_attribute(package);
    if (base || PyErr_Occurred()) {
        return base;
    }
    return cannot_import(package);
}
