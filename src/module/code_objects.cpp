#include "module/code_objects.hpp"

#include "module/names.hpp"
#include "outside/call.hpp"

#include <opcode.h>

#include <string>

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

// The instructions of every code object: RESUME, then one NOP per line
// the method spans, then LOAD_ASSERTION_ERROR and RAISE_VARARGS, so that
// anything that ever runs one gets an AssertionError. The NOPs are there
// for the line table: a frame positioned on the NOP of a line reports that
// line, in f_lineno and in tracebacks alike.
constexpr int line_span = 96;

Ref instructions() {
    std::string code;
    auto unit = [&code](int op, int arg) {
        code += static_cast<char>(op);
        code += static_cast<char>(arg);
    };
    unit(RESUME, 0);
    for (int i = 0; i < line_span; ++i) unit(NOP, 0);
    unit(LOAD_ASSERTION_ERROR, 0);
    unit(RAISE_VARARGS, 1);
    return Ref::steal(PyBytes_FromStringAndSize(code.data(), static_cast<Py_ssize_t>(code.size())));
}

// The location table in the interpreter's format: one entry per code unit,
// "no columns", each with its line as a signed delta from the previous one.
Ref line_table() {
    std::string table;
    constexpr int no_columns = 13;
    auto entry = [&table](int line_delta) {
        table += static_cast<char>(0x80 | (no_columns << 3));  // one code unit
        unsigned value = line_delta < 0 ? (static_cast<unsigned>(-line_delta) << 1) | 1u
                                        : static_cast<unsigned>(line_delta) << 1;
        while (value >= 64) {
            table += static_cast<char>(0x40 | (value & 63));
            value >>= 6;
        }
        table += static_cast<char>(value);
    };
    entry(0);                                     // RESUME: the first line
    for (int i = 0; i < line_span; ++i) entry(1);  // the NOP of each following line
    entry(-line_span);                            // the raise: the first line again
    entry(0);
    return Ref::steal(PyBytes_FromStringAndSize(table.data(), static_cast<Py_ssize_t>(table.size())));
}

bool set_item(PyObject* dict, const char* key, PyObject* value) {
    return value != nullptr && PyDict_SetItemString(dict, key, value) == 0;
}

bool set_int(PyObject* dict, const char* key, long value) {
    Ref number = Ref::steal(PyLong_FromLong(value));
    return set_item(dict, key, number.get());
}

// An empty code object (which raises if run) with every field replaced as
// the tables give it, through code.replace() so the interpreter validates
// and lays out the result itself.
PyCodeObject* make_code(PyObject* filename, const char* name, const char* qualname, int argcount,
                        int flags, std::span<const char* const> varnames, bool class_cell, int first_line) {
    Ref empty = Ref::steal(reinterpret_cast<PyObject*>(PyCode_NewEmpty("", name, first_line)));
    Ref fields = Ref::steal(PyDict_New());
    if (!empty || !fields) {
        return nullptr;
    }
    static constexpr const char* class_cell_names[] = {"__class__"};
    Ref varnames_tuple = names_tuple(varnames);
    Ref freevars = names_tuple(class_cell ? std::span<const char* const>(class_cell_names)
                                          : std::span<const char* const>());
    Ref no_names = Ref::steal(PyTuple_New(0));
    Ref name_text = Ref::steal(PyUnicode_InternFromString(name));
    Ref qualname_text = Ref::steal(PyUnicode_InternFromString(qualname));
    Ref code_bytes = instructions();
    Ref locations = line_table();
    Ref no_exceptions = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
    PyObject* dict = fields.get();
    bool ok = varnames_tuple && freevars && no_names && name_text && qualname_text && code_bytes && locations
              && no_exceptions && set_item(dict, "co_code", code_bytes.get())
              && set_item(dict, "co_linetable", locations.get())
              && set_item(dict, "co_exceptiontable", no_exceptions.get()) && set_int(dict, "co_stacksize", 1)
              && set_int(dict, "co_argcount", argcount) && set_int(dict, "co_posonlyargcount", 0)
              && set_int(dict, "co_kwonlyargcount", 0)
              && set_int(dict, "co_nlocals", static_cast<long>(varnames.size()))
              && set_int(dict, "co_flags", flags) && set_int(dict, "co_firstlineno", first_line)
              && set_item(dict, "co_varnames", varnames_tuple.get())
              && set_item(dict, "co_freevars", freevars.get())
              && set_item(dict, "co_cellvars", no_names.get())
              && set_item(dict, "co_consts", no_names.get()) && set_item(dict, "co_names", no_names.get())
              && set_item(dict, "co_filename", filename) && set_item(dict, "co_name", name_text.get())
              && set_item(dict, "co_qualname", qualname_text.get());
    if (!ok) {
        return nullptr;
    }
    Ref replace = get_attr(empty.get(), text("replace").get());
    if (!replace) {
        return nullptr;
    }
    Ref no_args = Ref::steal(PyTuple_New(0));
    if (!no_args) {
        return nullptr;
    }
    PyObject* code = PyObject_Call(replace.get(), no_args.get(), dict);
    return reinterpret_cast<PyCodeObject*>(code);
}

PyCodeObject* make_inner(PyObject* filename, const InnerCodeSpec& spec) {
    return make_code(filename, spec.name, spec.qualname, spec.argcount, spec.co_flags, spec.varnames, false,
                     spec.first_line);
}

}  // namespace

bool make_code_objects(PyObject* filename) {
    if (module_body != nullptr) {
        return true;
    }
    PyCodeObject* methods[method_count] = {};
    PyCodeObject* inner[4] = {};
    auto release_all = [&] {
        for (PyCodeObject* code : methods) Py_XDECREF(code);
        for (PyCodeObject* code : inner) Py_XDECREF(code);
        return false;
    };
    for (const MethodSpec& spec : method_specs) {
        PyCodeObject* code = make_code(filename, spec.name, spec.name,
                                       static_cast<int>(spec.positional.size()), spec.co_flags, spec.varnames,
                                       spec.class_cell, spec.first_line);
        if (code == nullptr) {
            return release_all();
        }
        methods[static_cast<int>(spec.id)] = code;
    }
    const InnerCodeSpec* inner_specs[] = {&level_producer_code_spec, &list_step_code_spec, &class_body_code_spec,
                                          &module_code_spec};
    for (int i = 0; i < 4; ++i) {
        inner[i] = make_inner(filename, *inner_specs[i]);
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
