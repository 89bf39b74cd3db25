#include "function/code_objects.hpp"

#include "outside/names.hpp"
#include "outside/call.hpp"

#include <opcode.h>

#include <cstddef>

namespace {

// The order of the code objects in the interpreter's tuple of them: the
// methods by their ids, then the inner frames and the bodies.
constexpr int level_producer_index = method_count;
constexpr int list_step_index = method_count + 1;
constexpr int class_body_index = method_count + 2;
constexpr int module_index = method_count + 3;
constexpr int code_count = method_count + 4;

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
constexpr int code_units = line_span + 3;

// Bytes laid out at compile time: the module builds them without an
// allocation of its own, and the interpreter copies them into bytes objects.
template <size_t capacity>
struct ByteTable {
    char bytes[capacity] = {};
    size_t size = 0;

    constexpr void put(int byte) { bytes[size++] = static_cast<char>(byte); }
    Ref to_bytes() const { return Ref::steal(PyBytes_FromStringAndSize(bytes, static_cast<Py_ssize_t>(size))); }
};

constexpr ByteTable<2 * code_units> make_instructions() {
    ByteTable<2 * code_units> code;
    auto unit = [&code](int op, int arg) {
        code.put(op);
        code.put(arg);
    };
    unit(RESUME, 0);
    for (int i = 0; i < line_span; ++i) unit(NOP, 0);
    unit(LOAD_ASSERTION_ERROR, 0);
    unit(RAISE_VARARGS, 1);
    return code;
}

// The location table in the interpreter's format: one entry per code unit,
// "no columns", each with its line as a signed delta from the previous one.
// An entry is its one-byte header and a varint of six bits a byte: seven
// bytes hold any delta.
constexpr ByteTable<7 * code_units> make_line_table() {
    ByteTable<7 * code_units> table;
    constexpr int no_columns = 13;
    auto entry = [&table](int line_delta) {
        table.put(0x80 | (no_columns << 3));  // one code unit
        unsigned value = line_delta < 0 ? (static_cast<unsigned>(-line_delta) << 1) | 1u
                                        : static_cast<unsigned>(line_delta) << 1;
        while (value >= 64) {
            table.put(0x40 | static_cast<int>(value & 63));
            value >>= 6;
        }
        table.put(static_cast<int>(value));
    };
    entry(0);                                     // RESUME: the first line
    for (int i = 0; i < line_span; ++i) entry(1);  // the NOP of each following line
    entry(-line_span);                            // the raise: the first line again
    entry(0);
    return table;
}

constexpr auto instruction_bytes = make_instructions();
constexpr auto line_table_bytes = make_line_table();

// What every code object shares: the instructions, the location table and
// the empty tuples and bytes. Made once, for all of them.
struct SharedParts {
    Ref code_bytes = instruction_bytes.to_bytes();
    Ref locations = line_table_bytes.to_bytes();
    Ref no_exceptions = Ref::steal(PyBytes_FromStringAndSize(nullptr, 0));
    Ref no_names = Ref::steal(PyTuple_New(0));
    bool ok() const { return code_bytes && locations && no_exceptions && no_names; }
};

// A code object with the fields the tables give it; the interpreter
// validates and lays it out itself, as code.replace() would have it.
PyCodeObject* make_code(const SharedParts& shared, PyObject* filename, const char* name, const char* qualname,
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
    PyObject* empty = shared.no_names.get();
    return PyCode_NewWithPosOnlyArgs(argcount, 0, 0, static_cast<int>(varnames.size()), 1, flags,
                                     shared.code_bytes.get(), empty, empty, varnames_tuple.get(), freevars.get(), empty,
                                     filename, name_text.get(), qualname_text.get(), first_line,
                                     shared.locations.get(), shared.no_exceptions.get());
}

PyCodeObject* make_inner(const SharedParts& shared, PyObject* filename, const InnerCodeSpec& spec) {
    return make_code(shared, filename, spec.name, spec.qualname, spec.argcount, spec.co_flags, spec.varnames, false,
                     spec.first_line);
}

}  // namespace

bool make_code_objects(InterpreterCache& cache, const MethodTable& table) {
    if (cache.code_objects != nullptr) {
        return true;
    }
    SharedParts shared;
    Ref codes = Ref::steal(PyTuple_New(code_count));
    if (!shared.ok() || !codes) {
        return false;
    }
    PyObject* filename = cache.file_name;
    for (const MethodSpec& spec : table.methods) {
        PyCodeObject* code = make_code(shared, filename, spec.name, spec.name,
                                       static_cast<int>(spec.positional.size()), spec.co_flags, spec.varnames,
                                       spec.class_cell, spec.first_line);
        if (code == nullptr) {
            return false;
        }
        PyTuple_SET_ITEM(codes.get(), static_cast<int>(spec.id), reinterpret_cast<PyObject*>(code));
    }
    const InnerCodeSpec* inner_specs[] = {&table.level_producer, &table.list_step, &table.class_body, &table.module};
    for (int i = 0; i < 4; ++i) {
        PyCodeObject* code = make_inner(shared, filename, *inner_specs[i]);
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

PyCodeObject* code_at(const InterpreterCache& cache, int index) {
    return reinterpret_cast<PyCodeObject*>(PyTuple_GET_ITEM(cache.code_objects, index));
}

}  // namespace

PyCodeObject* method_code(const InterpreterCache& cache, MethodId id) { return code_at(cache, static_cast<int>(id)); }
PyCodeObject* level_producer_code(const InterpreterCache& cache) { return code_at(cache, level_producer_index); }
PyCodeObject* list_step_code(const InterpreterCache& cache) { return code_at(cache, list_step_index); }
PyCodeObject* class_body_code(const InterpreterCache& cache) { return code_at(cache, class_body_index); }
PyCodeObject* module_code(const InterpreterCache& cache) { return code_at(cache, module_index); }
