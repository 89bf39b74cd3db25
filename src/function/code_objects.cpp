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
static_assert(class_body_from_end == 2 && module_from_end == 1, "the bodies' code objects, made at load, come last");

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

namespace {

// The table the code objects are made from, the same for every
// interpreter: set by the first load, before any is asked for.
const MethodTable* code_table = nullptr;

PyCodeObject* make_method_code(PyObject* filename, const MethodSpec& spec) {
    SharedCodeParts shared;
    int span = 0;
    if (!shared.ok() || !span_of(spec.first_line, spec.last_line, true, span)) {
        return nullptr;
    }
    return make_code(shared, filename, spec.name, spec.name, static_cast<int>(spec.positional.size()), spec.co_flags,
                     spec.varnames, spec.class_cell, spec.first_line, span);
}

PyCodeObject* make_inner_code(PyObject* filename, const InnerCodeSpec& spec, bool runs_in_method_frame) {
    SharedCodeParts shared;
    if (!shared.ok()) {
        return nullptr;
    }
    return make_inner(shared, filename, spec, runs_in_method_frame);
}

PyCodeObject* code_at(const InterpreterCache& cache, Py_ssize_t index) {
    return reinterpret_cast<PyCodeObject*>(PyTuple_GET_ITEM(cache.code_objects, index));
}

Py_ssize_t from_end(const InterpreterCache& cache, Py_ssize_t count) {
    return PyTuple_GET_SIZE(cache.code_objects) - count;
}

// The code object `made` for the slot at `index` (stolen), unless one was
// put there meanwhile: making it may collect, and a finalizer run then may
// have asked for the same code object. The slot's, borrowed; nullptr
// (with the exception set) when `made` is.
PyCodeObject* keep_in_slot(InterpreterCache& cache, Py_ssize_t index, PyCodeObject* made) {
    if (made == nullptr) {
        return nullptr;
    }
    PyObject* held = PyTuple_GET_ITEM(cache.code_objects, index);
    if (held != Py_None) {
        Py_DECREF(made);
        return reinterpret_cast<PyCodeObject*>(held);
    }
    // The tuple is the cache's own, never handed out: its slot is filled once.
    PyTuple_SET_ITEM(cache.code_objects, index, reinterpret_cast<PyObject*>(made));
    Py_DECREF(held);
    return made;
}

}  // namespace

bool make_code_objects(InterpreterCache& cache, const MethodTable& table) {
    if (cache.code_objects != nullptr) {
        return true;
    }
    code_table = &table;
    // The bodies' code objects serve the load itself; the methods' and the
    // inner frames' are made when first asked for (most processes call a
    // few methods, and read no code object), their slots None until then.
    PyObject* filename = cache.file_name;
    Ref class_body = Ref::steal(reinterpret_cast<PyObject*>(make_inner_code(filename, table.class_body, false)));
    Ref module = class_body ? Ref::steal(reinterpret_cast<PyObject*>(make_inner_code(filename, table.module, false)))
                            : Ref();
    Py_ssize_t count = static_cast<Py_ssize_t>(table.methods.size()) + inner_count;
    Ref codes = module ? Ref::steal(PyTuple_New(count)) : Ref();
    if (!codes) {
        return false;
    }
    for (Py_ssize_t i = 0; i < count - class_body_from_end; ++i) {
        PyTuple_SET_ITEM(codes.get(), i, Py_NewRef(Py_None));
    }
    PyTuple_SET_ITEM(codes.get(), count - class_body_from_end, class_body.release());
    PyTuple_SET_ITEM(codes.get(), count - module_from_end, module.release());
    if (cache.code_objects == nullptr) {  // another thread's load may have made them meanwhile
        cache.code_objects = codes.release();  // kept until the interpreter ends
    }
    return true;
}

PyCodeObject* first_method_code(InterpreterCache& cache, const MethodSpec& spec) {
    PyCodeObject* held = code_at(cache, spec.id);
    if (reinterpret_cast<PyObject*>(held) != Py_None) {
        return held;
    }
    return keep_in_slot(cache, spec.id, make_method_code(cache.file_name, spec));
}

namespace {

// An inner frame's code object, `from_end_count` from the end of the
// cache's tuple, made from `spec` at its first use.
PyCodeObject* inner_frame_code(InterpreterCache& cache, Py_ssize_t from_end_count, const InnerCodeSpec& spec) {
    Py_ssize_t index = from_end(cache, from_end_count);
    PyCodeObject* held = code_at(cache, index);
    if (reinterpret_cast<PyObject*>(held) != Py_None) [[likely]] {
        return held;
    }
    return keep_in_slot(cache, index, make_inner_code(cache.file_name, spec, true));
}

}  // namespace

PyCodeObject* level_producer_code(InterpreterCache& cache) {
    return inner_frame_code(cache, level_producer_from_end, code_table->level_producer);
}

PyCodeObject* list_step_code(InterpreterCache& cache) {
    return inner_frame_code(cache, list_step_from_end, code_table->list_step);
}

PyCodeObject* class_body_code(const InterpreterCache& cache) {
    return code_at(cache, from_end(cache, class_body_from_end));
}
PyCodeObject* module_code(const InterpreterCache& cache) { return code_at(cache, from_end(cache, module_from_end)); }
