#include "function/annotate_functions.hpp"

#include "foundation/call.hpp"
#include "foundation/names.hpp"

#include <utility>

#include <cstring>

namespace {

// Text built piece by piece; empty, with an exception set, once a piece
// failed.
struct SourceText {
    Ref text = Ref::steal(PyUnicode_FromString(""));

    void add(const char* piece) {
        if (!text) {
            return;
        }
        Ref added = Ref::steal(PyUnicode_FromString(piece));
        text = added ? Ref::steal(PyUnicode_Concat(text.get(), added.get())) : Ref();
    }
};

const char* annotation_of(const MethodSpec& spec, const char* name) {
    for (const Annotation& entry : spec.annotations) {
        if (storer_same_text(entry.name, name)) {
            return entry.type_name;
        }
    }
    return nullptr;
}

void add_parameter(SourceText& source, const MethodSpec& spec, const char* prefix, const char* name, bool& first) {
    if (!first) {
        source.add(", ");
    }
    source.add(prefix);
    first = false;
    source.add(name);
    if (const char* type = annotation_of(spec, name)) {
        source.add(": ");
        source.add(type);
    }
}

int definition_line(const MethodSpec& spec) { return spec.first_line + (spec.is_classmethod ? 1 : 0); }

// The method's definition as the class's source has it, at the line of
// the method's code (a class method's decorator first), added to a class
// whose annotation scopes see its namespace; `next_line` is the line the
// source has reached, and then the line after the definition.
void add_definition(SourceText& source, const MethodSpec& spec, int& next_line) {
    for (; next_line < spec.first_line; ++next_line) {
        source.add("\n");
    }
    if (spec.is_classmethod) {
        source.add("    @classmethod\n");
    }
    source.add("    def ");
    source.add(spec.name);
    source.add("(");
    bool first = true;
    for (const char* name : spec.positional) {
        add_parameter(source, spec, "", name, first);
    }
    if (spec.collector != Collector::none) {
        add_parameter(source, spec, spec.collector == Collector::var_positional ? "*" : "**", spec.collector_name,
                      first);
    }
    source.add(")");
    if (const char* returns = annotation_of(spec, "return")) {
        source.add(" -> ");
        source.add(returns);
    }
    source.add(":\n        pass\n");
    next_line = definition_line(spec) + 2;
}

// The code object named __annotate__ at line `line` among `code`'s
// constants, borrowed; NULL when there is none.
PyObject* annotate_code_in(PyObject* code, int line) {
    Ref constants = get_attr_named(code, "co_consts");
    if (!constants || !PyTuple_Check(constants.get())) {
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(constants.get()); ++i) {
        PyObject* item = PyTuple_GET_ITEM(constants.get(), i);
        if (PyCode_Check(item)) {
            PyCodeObject* inner = reinterpret_cast<PyCodeObject*>(item);
            if (inner->co_firstlineno == line
                && PyUnicode_CompareWithASCIIString(inner->co_name, "__annotate__") == 0) {
                return item;
            }
            if (PyObject* found = annotate_code_in(item, line)) {
                return found;
            }
        }
    }
    return nullptr;
}

// The method's definition compiled, in a class of its own.
Ref compile_definition(const MethodSpec& spec, PyObject* filename) {
    SourceText source;
    source.add("class GcsStorer:\n");
    int next_line = 2;
    add_definition(source, spec, next_line);
    const char* text = source.text ? PyUnicode_AsUTF8(source.text.get()) : nullptr;
    return text != nullptr ? Ref::steal(Py_CompileStringObject(text, filename, Py_file_input, nullptr, 0)) : Ref();
}

}  // namespace

bool make_annotate_function(const MethodSpec& spec, PyObject* filename, PyObject* globals, PyObject* classdict,
                            Ref& annotate) {
    if (spec.annotations.empty()) {
        return true;
    }
    Ref compiled = compile_definition(spec, filename);
    if (!compiled) {
        return false;
    }
    PyObject* code = annotate_code_in(compiled.get(), definition_line(spec));  // borrowed from the compile
    if (code == nullptr) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "the compiler made no __annotate__ for an annotated method");
        }
        return false;
    }
    Ref function = Ref::steal(PyFunction_New(code, globals));
    Ref qualname = function ? Ref::steal(PyUnicode_FromFormat("GcsStorer.%s.__annotate__", spec.name)) : Ref();
    Ref closure = qualname ? tuple_of_items(classdict) : Ref();
    if (!closure || PyFunction_SetClosure(function.get(), closure.get()) < 0) {
        return false;
    }
    // Where the compiler names the code by the class alone, the function
    // gets the method's name in its qualified name, as a class body's own
    // definition gives it.
    int named = PyUnicode_Compare(reinterpret_cast<PyCodeObject*>(code)->co_qualname, qualname.get());
    if ((named == -1 && PyErr_Occurred())
        || (named != 0 && PyObject_SetAttr(function.get(), names.dunder_qualname, qualname.get()) < 0)) {
        return false;
    }
    annotate = std::move(function);
    return true;
}
