#include "function/code_objects.hpp"

#include "interpreter/code_constructor.hpp"
#include "interpreter/code_layout.h"
#include "interpreter/method_frames.h"
#include "foundation/call.hpp"
#include "foundation/names.hpp"


namespace {

// The order of the code objects in the interpreter's tuple of them: the
// methods by their ids, then the inner frames and the bodies, counted from
// the end.
constexpr int inner_count = 4;
constexpr int level_producer_from_end = 4;
constexpr int list_step_from_end = 3;
constexpr int class_body_from_end = 2;
constexpr int module_from_end = 1;

Ref names_tuple(std::span<const char* const> items) {
    Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(items.size())));
    if (!tuple) {
        return tuple;
    }
    for (size_t i = 0; i < items.size(); ++i) {
        PyObject* name = interned_text(items[i]);
        if (name == nullptr) {
            return Ref();
        }
        PyTuple_SET_ITEM(tuple.get(), static_cast<Py_ssize_t>(i), Py_NewRef(name));
    }
    return tuple;
}

// A code object with the fields the tables give it; the interpreter
// validates and lays it out itself, as code.replace() would have it.
PyCodeObject* make_code(SharedCodeParts& shared, PyObject* filename, const char* name, const char* qualname,
                        int argcount, int flags, std::span<const char* const> varnames, bool class_cell,
                        int first_line, int line_span) {
    static constexpr const char* class_cell_names[] = {"__class__"};
    Ref varnames_tuple = names_tuple(varnames);
    Ref freevars = names_tuple(class_cell ? std::span<const char* const>(class_cell_names)
                                          : std::span<const char* const>());
    Ref name_text = Ref::borrow(interned_text(name));
    Ref qualname_text = Ref::borrow(interned_text(qualname));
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
                             .first_line = first_line,
                             .line_span = line_span});
    // Every run of it is a frame in storage of the module's own.
    if (code != nullptr && code->co_nlocalsplus > STORER_METHOD_FRAME_LOCALS) {
        Py_DECREF(code);
        PyErr_SetString(PyExc_SystemError, "storer: a code object has more locals than a method frame holds");
        return nullptr;
    }
    return code;
}

// The lines a code object spans after its first. A method's code, and its
// inner frames', all span the same lines, which must hold the definition's.
bool span_of(int first_line, int last_line, bool runs_in_method_frame, int& span) {
    int widest = runs_in_method_frame ? STORER_METHOD_CODE_LINE_SPAN : STORER_CODE_LINE_SPAN;
    int defined = last_line != 0 ? last_line - first_line : widest;
    span = runs_in_method_frame ? widest : defined;
    if (defined > span) {
        PyErr_SetString(PyExc_SystemError, "storer: a definition spans more lines than its code object holds");
        return false;
    }
    return true;
}

PyCodeObject* make_inner(SharedCodeParts& shared, PyObject* filename, const InnerCodeSpec& spec,
                         bool runs_in_method_frame) {
    int span = 0;
    if (!span_of(spec.first_line, spec.last_line, runs_in_method_frame, span)) {
        return nullptr;
    }
    return make_code(shared, filename, spec.name, spec.qualname, spec.argcount, spec.co_flags, spec.varnames, false,
                     spec.first_line, span);
}

}  // namespace

bool make_code_objects(InterpreterCache& cache, const MethodTable& table) {
    if (cache.code_objects != nullptr) {
        return true;
    }
    SharedCodeParts shared;
    Py_ssize_t method_count = static_cast<Py_ssize_t>(table.methods.size());
    Ref codes = Ref::steal(PyTuple_New(method_count + inner_count));
    if (!shared.ok() || !codes) {
        return false;
    }
    PyObject* filename = cache.file_name;
    for (const MethodSpec& spec : table.methods) {
        int span = 0;
        if (!span_of(spec.first_line, spec.last_line, true, span)) {
            return false;
        }
        PyCodeObject* code = make_code(shared, filename, spec.name, spec.name,
                                       static_cast<int>(spec.positional.size()), spec.co_flags, spec.varnames,
                                       spec.class_cell, spec.first_line, span);
        if (code == nullptr) {
            return false;
        }
        PyTuple_SET_ITEM(codes.get(), spec.id, reinterpret_cast<PyObject*>(code));
    }
    const InnerCodeSpec* inner_specs[inner_count] = {&table.level_producer, &table.list_step, &table.class_body,
                                                     &table.module};
    // The inner frames of methods run in method frames; the bodies in frame objects.
    constexpr bool in_method_frame[inner_count] = {true, true, false, false};
    for (int i = 0; i < inner_count; ++i) {
        PyCodeObject* code = make_inner(shared, filename, *inner_specs[i], in_method_frame[i]);
        if (code == nullptr) {
            return false;
        }
        PyTuple_SET_ITEM(codes.get(), method_count + i, reinterpret_cast<PyObject*>(code));
    }
    if (cache.code_objects == nullptr) {  // another thread's load may have made them meanwhile
        cache.code_objects = codes.release();  // kept until the interpreter ends
    }
    return true;
}

namespace {

PyCodeObject* code_at(const InterpreterCache& cache, Py_ssize_t index) {
    return reinterpret_cast<PyCodeObject*>(PyTuple_GET_ITEM(cache.code_objects, index));
}

PyCodeObject* inner_code_at(const InterpreterCache& cache, Py_ssize_t from_end) {
    return code_at(cache, PyTuple_GET_SIZE(cache.code_objects) - from_end);
}

}  // namespace

PyCodeObject* method_code(const InterpreterCache& cache, int id) { return code_at(cache, id); }
PyCodeObject* level_producer_code(const InterpreterCache& cache) { return inner_code_at(cache, level_producer_from_end); }
PyCodeObject* list_step_code(const InterpreterCache& cache) { return inner_code_at(cache, list_step_from_end); }
PyCodeObject* class_body_code(const InterpreterCache& cache) { return inner_code_at(cache, class_body_from_end); }
PyCodeObject* module_code(const InterpreterCache& cache) { return inner_code_at(cache, module_from_end); }
