#include "function/code_objects.hpp"

#include "interpreter/code_constructor.hpp"
#include "interpreter/method_frames.h"
#include "outside/call.hpp"
#include "outside/names.hpp"


namespace {

PyCodeObject* method_codes[method_count];
PyCodeObject* level_producer;
PyCodeObject* list_step;
PyCodeObject* class_body;
PyCodeObject* module_body;

Ref names_tuple(std::span<const char* const> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) {
        return tuple;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* name = PyUnicode_InternFromString(items[i]);
        if (name == nullptr) {
            return Ref();
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), name);
    }
    return tuple;
}

// A code object with the fields the tables give it; the interpreter
// validates and lays it out itself, as code.replace() would have it.
PyCodeObject* make_code(const SharedCodeParts& shared, PyObject* filename, const char* name, const char* qualname,
                        int argcount, int flags, std::span<const char* const> varnames, bool class_cell,
                        int first_line) {
    static constexpr const char* class_cell_names[] = {"__class__"};
    Ref varnames_tuple = names_tuple(varnames);
    Ref freevars = names_tuple(class_cell ? std::span<const char* const>(class_cell_names)
                                          : std::span<const char* const>());
    Ref name_text = Ref::steal(PyUnicode_InternFromString(name));
    Ref qualname_text = Ref::steal(PyUnicode_InternFromString(qualname));
    if (!varnames_tuple || !freevars || !name_text || !qualname_text) {
        return nullptr;
    }
    PyCodeObject* code = new_code(shared, {.argcount = argcount,
                             .flags = flags,
                             .varnames = varnames_tuple.get(),
                             .freevars = freevars.get(),
                             .filename = filename,
                             .name = name_text.get(),
                             .qualname = qualname_text.get(),
                             .first_line = first_line});
    // Every run of it is a frame in storage of the module's own.
    if (code != nullptr && !storer_method_frame_fits(code)) {
        Py_DECREF(code);
        PyErr_SetString(PyExc_SystemError, "storer: a code object's frame is larger than a method frame");
        return nullptr;
    }
    return code;
}

PyCodeObject* make_inner(const SharedCodeParts& shared, PyObject* filename, const InnerCodeSpec& spec) {
    return make_code(shared, filename, spec.name, spec.qualname, spec.argcount, spec.co_flags, spec.varnames, false,
                     spec.first_line);
}

}  // namespace

bool make_code_objects(PyObject* filename, const MethodTable& table) {
    if (module_body != nullptr) {
        return true;
    }
    SharedCodeParts shared;
    if (!shared.ok()) {
        return false;
    }
    PyCodeObject* methods[method_count] = {};
    PyCodeObject* inner[4] = {};
    auto release_all = [&] {
        for (PyCodeObject* code : methods) Py_XDECREF(code);
        for (PyCodeObject* code : inner) Py_XDECREF(code);
        return false;
    };
    for (const MethodSpec& spec : table.methods) {
        PyCodeObject* code = make_code(shared, filename, spec.name, spec.name,
                                       static_cast<int>(spec.positional.size()), spec.co_flags, spec.varnames,
                                       spec.class_cell, spec.first_line);
        if (code == nullptr) {
            return release_all();
        }
        methods[static_cast<int>(spec.id)] = code;
    }
    const InnerCodeSpec* inner_specs[] = {&table.level_producer, &table.list_step, &table.class_body, &table.module};
    for (int i = 0; i < 4; ++i) {
        inner[i] = make_inner(shared, filename, *inner_specs[i]);
        if (inner[i] == nullptr) {
            return release_all();
        }
    }
    // Kept for the life of the process.
    for (int i = 0; i < method_count; ++i) method_codes[i] = methods[i];
    level_producer = inner[0];
    list_step = inner[1];
    class_body = inner[2];
    module_body = inner[3];
    return true;
}

PyCodeObject* method_code(MethodId id) { return method_codes[static_cast<int>(id)]; }
PyCodeObject* level_producer_code() { return level_producer; }
PyCodeObject* list_step_code() { return list_step; }
PyCodeObject* class_body_code() { return class_body; }
PyCodeObject* module_code() { return module_body; }
