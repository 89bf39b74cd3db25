#include "interpreter/code_constructor.hpp"

#include "interpreter/code_layout.h"
#include "interpreter/versions/current.h"

#include <opcode.h>

#include <cstddef>

namespace {

// The instructions of every code object: RESUME, then one NOP per line
// the code spans, then the load of AssertionError and RAISE_VARARGS, so that
// anything that ever runs one gets an AssertionError. The NOPs are there
// for the line table: a frame positioned on the NOP of a line reports that
// line, in f_lineno and in tracebacks alike. A code object spans no more
// lines than it needs (see code_layout.h): the interpreter walks every
// unit of a new code object to lay out its adaptive copy, so a unit costs
// at every load.
constexpr int first_line_units = 1 + STORER_CODE_FIRST_LINE_UNIT;
constexpr int code_units = STORER_CODE_UNITS;

// Bytes laid out without an allocation of the module's own; the
// interpreter copies them into bytes objects.
template <size_t capacity>
struct ByteTable {
    char bytes[capacity] = {};
    size_t size = 0;

    constexpr void put(int byte) { bytes[size++] = static_cast<char>(byte); }
    Ref to_bytes() const { return Ref::steal(PyBytes_FromStringAndSize(bytes, static_cast<Py_ssize_t>(size))); }
};

constexpr ByteTable<2 * code_units> make_instructions(int line_span) {
    ByteTable<2 * code_units> code;
    auto unit = [&code](int op, int arg) {
        code.put(op);
        code.put(arg);
    };
    unit(RESUME, 0);
    for (int i = 1; i < first_line_units; ++i) unit(NOP, 0);
    for (int i = 0; i < line_span; ++i) unit(NOP, 0);
    unit(STORER_LOAD_ASSERTION_ERROR_OP, STORER_LOAD_ASSERTION_ERROR_ARG);
    unit(RAISE_VARARGS, 1);
    return code;
}

// The location table in the interpreter's format: one entry per code unit,
// "no columns", each with its line as a signed delta from the previous one.
// An entry is its one-byte header and a varint of six bits a byte: seven
// bytes hold any delta.
constexpr ByteTable<7 * code_units> make_line_table(int line_span) {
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
    for (int i = 0; i < first_line_units; ++i) entry(0);  // RESUME, and the rest of the first line
    for (int i = 0; i < line_span; ++i) entry(1);         // the NOP of each following line
    entry(-line_span);                                    // the raise: the first line again
    entry(0);
    return table;
}

static_assert(make_instructions(STORER_CODE_LINE_SPAN).size == 2 * code_units, "the longest code fits its table");
static_assert(STORER_METHOD_CODE_LINE_SPAN <= STORER_CODE_LINE_SPAN, "a method's code fits the table");

int clamped_span(int line_span) {
    return line_span < 0 ? 0 : line_span > STORER_CODE_LINE_SPAN ? STORER_CODE_LINE_SPAN : line_span;
}

}  // namespace

SharedCodeParts::SharedCodeParts()
    : no_exceptions(Ref::steal(PyBytes_FromStringAndSize(nullptr, 0))), no_names(Ref::steal(PyTuple_New(0))) {}

PyCodeObject* new_code(SharedCodeParts& shared, const CodeFields& fields) {
    int line_span = clamped_span(fields.line_span);
    if (line_span != shared.made_span) {
        shared.code_bytes = make_instructions(line_span).to_bytes();
        shared.locations = shared.code_bytes ? make_line_table(line_span).to_bytes() : Ref();
        shared.made_span = shared.locations ? line_span : -1;
        if (!shared.locations) {
            return nullptr;
        }
    }
    PyObject* empty = shared.no_names.get();
    return STORER_CODE_NEW(fields.argcount, 0, 0, static_cast<int>(PyTuple_GET_SIZE(fields.varnames)), 1,
                           fields.flags, shared.code_bytes.get(), empty, empty, fields.varnames, fields.freevars,
                           empty, fields.filename, fields.name, fields.qualname, fields.first_line,
                           shared.locations.get(), shared.no_exceptions.get());
}
