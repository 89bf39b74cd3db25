#include "module/load_sequence.hpp"

#include "function/argument_binding.hpp"
#include "function/code_objects.hpp"
#include "function/method_object.hpp"
#include "interpreter/attribute_lookup.hpp"
#include "interpreter/frames.h"
#include "interpreter/function_call.h"
#include "interpreter/method_frames.h"
#include "interpreter/interpreter_cache.hpp"
#include "interpreter/layout_check.h"
#include "interpreter/pending_exception.hpp"
#include "interpreter/type_comparison.hpp"
#include "module/base_class.hpp"
#include "module/class_assembly.hpp"
#include "foundation/call.hpp"
#include "foundation/extension_path.hpp"
#include "foundation/names.hpp"
#include "resumable/generator_state.hpp"
#include "resumable/method_generator.hpp"
#include "storer/class_methods.hpp"

namespace {

bool process_work_done = false;

// builtins.__import__(name, globals, locals, fromlist, level)
Ref import(const InterpreterCache& cache, PyObject* name, PyObject* globals, PyObject* locals, PyObject* fromlist) {
    Ref level = Ref::steal(PyLong_FromLong(0));
    if (!level) {
        return Ref();
    }
    return call(cache.import_function, name, globals, locals, fromlist, level.get());
}

// What every interpreter shares, done at the first load in the process:
// the layout check, the names, the method type and the type comparison
// (the resumable objects' type is readied by the first of them).
bool run_once_per_process() {
    if (process_work_done) {
        return true;
    }
    if (storer_interpreter_layout_check() < 0 || !init_names() || !parameter_names_fit(storer_method_table)
        || ready_method_type() < 0) {
        return false;
    }
    install_type_comparison(&MethodObject_Type, &MethodGenerator_Type);
    process_work_done = true;
    return true;
}

// Step 1's work for the running interpreter, done at the first load in it:
// its own objects, the code objects, and the generator-state query in its
// own inspect. The interpreter's cache, or nullptr with an exception set.
InterpreterCache* run_once_per_interpreter() {
    InterpreterCache* cache = fill_interpreter_cache();
    if (cache == nullptr || cache->first_load_done) {
        return cache;
    }
    if (!make_code_objects(*cache, storer_method_table) || storer_function_call_init(module_code(*cache)) < 0) {
        return nullptr;
    }
    Ref inspect_name = text("inspect");
    Ref no_fromlist = Ref::steal(PyTuple_New(0));
    Ref inspect = inspect_name && no_fromlist ? import(*cache, inspect_name.get(), Py_None, Py_None, no_fromlist.get())
                                              : Ref();
    if (!inspect || !install_generator_state_query(*cache, inspect.get())) {
        return nullptr;
    }
    keep_spare_method_generators();
    cache->first_load_done = true;
    return cache;
}

bool store(PyObject* namespace_, PyObject* key, PyObject* value) {
    return value != nullptr && PyDict_SetItem(namespace_, key, value) == 0;
}

// getattr(loader, "_ORIGIN", None): the loader has none, so the lookup
// reports it missing without an AttributeError made and cleared where
// the interpreter can.
Ref loader_origin(PyObject* loader) {
    Ref name = text("_ORIGIN");
    PyObject* found = nullptr;
    if (!name || lookup_optional_attr(loader, name.get(), &found) < 0) {
        return Ref();
    }
    return found != nullptr ? Ref::steal(found) : Ref::borrow(Py_None);
}

// What importlib._bootstrap._spec_from_module(module) makes of the module
// at this point, made directly: the module is fresh, its __spec__ None, and
// it has no __file__, __cached__ or __path__ yet, so that function would
// look each of those up only to find them missing, and then make
// ModuleSpec(name, loader, origin=getattr(loader, "_ORIGIN", None)), whose
// other fields it sets to the values they already have.
Ref spec_of_fresh_module(const InterpreterCache& cache, PyObject* name, PyObject* loader) {
    Ref spec_class = get_attr_named(cache.bootstrap, "ModuleSpec");
    Ref origin = spec_class ? loader_origin(loader) : Ref();
    if (!origin) {
        return Ref();
    }
    if (origin.get() == Py_None) {
        return call(spec_class.get(), name, loader);
    }
    Ref arguments = tuple_of_items(name, loader);
    Ref keywords = arguments ? Ref::steal(PyDict_New()) : Ref();
    if (!keywords || PyDict_SetItem(keywords.get(), names.origin, origin.get()) < 0) {
        return Ref();
    }
    return Ref::steal(PyObject_Call(spec_class.get(), arguments.get(), keywords.get()));
}

// Steps 2 to 8, before the module frame exists.
bool fill_standard_attributes(const InterpreterCache& cache, PyObject* namespace_) {
    PyObject* name = PyDict_GetItemWithError(namespace_, names.dunder_name);
    if (name == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "storer: the module has no __name__");
        }
        return false;
    }
    // The package: the name up to its last dot, read in place.
    int kind = static_cast<int>(PyUnicode_KIND(name));
    const void* characters = PyUnicode_DATA(name);
    Py_ssize_t dot = PyUnicode_GET_LENGTH(name) - 1;
    while (dot >= 0 && PyUnicode_READ(kind, characters, dot) != '.') {
        --dot;
    }
    if (dot >= 0) {
        Ref package = Ref::steal(PyUnicode_FromKindAndData(kind, characters, dot));
        if (!store(namespace_, names.dunder_package, package.get())) {
            return false;
        }
    }
    int has_builtins = PyDict_Contains(namespace_, names.dunder_builtins);
    if (has_builtins < 0 || (!has_builtins && !store(namespace_, names.dunder_builtins, cache.builtins_dict))) {
        return false;
    }
    Ref loader_class = get_attr_named(cache.bootstrap_external, "ExtensionFileLoader");
    Ref loader = loader_class ? call(loader_class.get(), name, cache.extension_path) : Ref();
    if (!store(namespace_, names.dunder_loader, loader.get())) {
        return false;
    }
    Ref spec = spec_of_fresh_module(cache, name, loader.get());
    if (!spec || PyObject_SetAttr(spec.get(), names._initializing, Py_True) < 0
        || !store(namespace_, names.dunder_spec, spec.get())) {
        return false;
    }
    return store(namespace_, names.dunder_doc, Py_None)
           && store(namespace_, names.dunder_file, cache.file_name);
}

bool set_spec_attribute(PyObject* namespace_, PyObject* attribute, PyObject* value) {
    PyObject* spec = PyDict_GetItemWithError(namespace_, names.dunder_spec);
    if (spec == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetObject(PyExc_KeyError, names.dunder_spec);
        }
        return false;
    }
    Ref held = Ref::borrow(spec);
    return PyObject_SetAttr(held.get(), attribute, value) == 0;
}

// Steps 10 to 16, inside the module frame.
bool run_module_body(const InterpreterCache& cache, PyObject* namespace_, PyFrameObject* frame) {
    storer_frame_set_line(frame, 1);
    if (!set_spec_attribute(namespace_, names.origin, cache.file_name)
        || !set_spec_attribute(namespace_, names.has_location, Py_True)
        || !store(namespace_, names.dunder_cached, Py_None)) {
        return false;
    }
    storer_frame_set_line(frame, 2);
    if (!store(namespace_, names.io, cache.io) || !store(namespace_, names.os, cache.os)) {
        return false;
    }
    storer_frame_set_line(frame, 3);
    Ref google_auth = text("google.auth");
    Ref google = google_auth ? import(cache, google_auth.get(), namespace_, Py_None, Py_None) : Ref();
    if (!store(namespace_, names.google, google.get())) {
        return false;
    }
    storer_frame_set_line(frame, 4);
    Ref gcsfs = import(cache, names.gcsfs, namespace_, Py_None, Py_None);
    if (!store(namespace_, names.gcsfs, gcsfs.get())) {
        return false;
    }
    storer_frame_set_line(frame, 5);
    Ref fromlist = tuple_of_items(names.IOStorer);
    Ref package_name = text("qov_storer");
    Ref package =
        fromlist && package_name ? import(cache, package_name.get(), namespace_, Py_None, fromlist.get()) : Ref();
    Ref base = package ? take_base_class(cache, package.get(), namespace_) : Ref();
    if (!store(namespace_, names.IOStorer, base.get())) {
        return false;
    }
    storer_frame_set_line(frame, 14);
    Ref class_cell = Ref::steal(PyCell_New(nullptr));
    return class_cell && assemble_class(cache, namespace_, class_cell.get());
}

void remove_registry_entry(PyObject* namespace_) {
    ExceptionAside pending;
    // By its text: this also runs when the names could not be made.
    Ref key = text("__name__");
    PyObject* name = key ? PyDict_GetItemWithError(namespace_, key.get()) : nullptr;  // borrowed
    if (name != nullptr) {
        Ref held = Ref::borrow(name);
        if (PyDict_DelItem(PyImport_GetModuleDict(), held.get()) < 0) {
            PyErr_Clear();
        }
    }
    PyErr_Clear();
}

}  // namespace

bool run_load_sequence(PyObject* module) {
    PyObject* namespace_ = PyModule_GetDict(module);
    InterpreterCache* cache = run_once_per_process() ? run_once_per_interpreter() : nullptr;
    if (cache == nullptr || !fill_standard_attributes(*cache, namespace_)) {
        remove_registry_entry(namespace_);
        return false;
    }
    // Step 9: the module frame, on the thread's frame stack until the end.
    Ref made = Ref::steal(reinterpret_cast<PyObject*>(
        storer_frame_new(module_code(*cache), namespace_, namespace_, nullptr, module_code(*cache)->co_firstlineno)));
    if (!made) {
        remove_registry_entry(namespace_);
        return false;
    }
    PyFrameObject* frame = reinterpret_cast<PyFrameObject*>(made.get());
    storer_frame_push(frame);
    // Profile and trace functions see the frame as a Python one: its call,
    // then the calls made inside it, then its return.
    bool ok = storer_frame_report_call(frame) == 0 && run_module_body(*cache, namespace_, frame);
    if (!ok && !storer_traceback_starts_with(frame)) {
        storer_traceback_here(frame, PyFrame_GetLineNumber(frame));
    }
    ok = storer_frame_report_return(frame, !ok) == 0 && ok;
    storer_frame_pop(frame);  // step 17
    if (!ok) {
        remove_registry_entry(namespace_);
    }
    return ok;
}
