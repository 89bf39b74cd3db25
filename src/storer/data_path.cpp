// get_data_path(cls, qov_id, topic_id, table_id, start_seq):
//     root = "gs://" + cls.project_id + "-morvane-data"
//     table_id = "/".join(item or "_" for item in table_id.split("."))
//     return "/".join([root, qov_id, topic_id, table_id, start_seq])
//
// join(self, *args):
//     return "/".join([item for item in args])
#include "function/lookups.hpp"
#include "function/texts.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "storer/inner_steps.hpp"
#include "storer/methods.hpp"

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace {

// "gs://" + project_id + "-morvane-data"
Ref bucket_root(PyObject* project_id) {
    Ref scheme_and_project = Ref::steal(PyNumber_Add(names.gs_scheme, project_id));
    if (!scheme_and_project) {
        return scheme_and_project;
    }
    return Ref::steal(PyNumber_Add(scheme_and_project.get(), names.data_bucket_suffix));
}

// "/".join(item or "_" for item in table_id.split("."))
Ref table_path(const CallFrame& frame, PyObject* table_id) {
    Ref split = call_method(table_id, names.split, names.dot);
    if (!split) {
        return split;
    }
    Ref items = Ref::steal(PyObject_GetIter(split.get()));
    split.reset();  // the iterator keeps what it needs
    if (!items) {
        return items;
    }
    Ref levels = produce_levels(frame, items.get());
    items.reset();
    if (!levels) {
        return levels;
    }
    return Ref::steal(PyUnicode_Join(names.slash, levels.get()));
}

// [a, b, ...] of borrowed items
Ref list_of(std::initializer_list<PyObject*> items) {
    Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
    if (!list) {
        return list;
    }
    Py_ssize_t i = 0;
    for (PyObject* item : items) {
        PyList_SET_ITEM(list.get(), i++, Py_NewRef(item));
    }
    return list;
}

// ---------------------------------------------------------------------------
// The common case: every part a text (exactly str). The steps above then
// make nothing that anyone sees but the result, so the path is written
// straight into it: one allocation instead of a dozen texts and lists.

bool is_ready_text(PyObject* item) { return PyUnicode_CheckExact(item) && PyUnicode_IS_READY(item); }

bool all_texts(std::initializer_list<PyObject*> items) {
    return std::all_of(items.begin(), items.end(), is_ready_text);
}

bool all_texts(PyObject* const* items, Py_ssize_t count) { return std::all_of(items, items + count, is_ready_text); }

// Parts that texts_joined() below joins: two or more texts.
bool joinable_texts(PyObject* const* items, Py_ssize_t count) { return count > 1 && all_texts(items, count); }

// What quick steps hand back: the result made, or nullptr with no
// exception set, so that the full run makes it again and raises its
// failure from within the method's frame.
PyObject* quick_result(Ref made) {
    if (!made) {
        PyErr_Clear();
    }
    return made.release();
}

// The levels of a table name between its dots, and how many are empty
// (each written as "_"); the dots become "/".
struct TableShape {
    Py_ssize_t levels = 1;
    Py_ssize_t empty_levels = 0;
};

TableShape shape_of(PyObject* table_id) {
    int kind = PyUnicode_KIND(table_id);
    const void* data = PyUnicode_DATA(table_id);
    Py_ssize_t length = PyUnicode_GET_LENGTH(table_id);
    TableShape shape;
    Py_ssize_t level_length = 0;
    for (Py_ssize_t i = 0; i < length; ++i) {
        if (PyUnicode_READ(kind, data, i) == '.') {
            ++shape.levels;
            shape.empty_levels += level_length == 0;
            level_length = 0;
        } else {
            ++level_length;
        }
    }
    shape.empty_levels += level_length == 0;
    return shape;
}

// Writes texts and characters one after the other into a new text of the
// size and width worked out beforehand.
class PathWriter {
public:
    explicit PathWriter(PyObject* out) : out_(out), kind_(PyUnicode_KIND(out)), data_(PyUnicode_DATA(out)) {}

    void text(PyObject* part) { copy(part, 0, PyUnicode_GET_LENGTH(part)); }
    void copy(PyObject* part, Py_ssize_t start, Py_ssize_t end) {
        int kind = PyUnicode_KIND(part);
        if (kind == kind_) {
            std::memcpy(static_cast<char*>(data_) + at_ * kind, static_cast<const char*>(PyUnicode_DATA(part)) + start * kind,
                        static_cast<size_t>(end - start) * static_cast<size_t>(kind));
        } else {
            copy_characters(out_, at_, part, start, end - start);
        }
        at_ += end - start;
    }
    void character(Py_UCS4 c) { PyUnicode_WRITE(kind_, data_, at_++, c); }

    // table_id's levels joined by "/", "_" for an empty one.
    void table_path(PyObject* table_id) {
        int kind = PyUnicode_KIND(table_id);
        const void* data = PyUnicode_DATA(table_id);
        Py_ssize_t length = PyUnicode_GET_LENGTH(table_id);
        Py_ssize_t start = 0;
        for (Py_ssize_t i = 0; i <= length; ++i) {
            if (i < length && PyUnicode_READ(kind, data, i) != '.') {
                continue;
            }
            if (i == start) {
                character('_');
            } else {
                copy(table_id, start, i);
            }
            if (i < length) {
                character('/');
            }
            start = i + 1;
        }
    }

private:
    PyObject* out_;
    int kind_;
    void* data_;
    Py_ssize_t at_ = 0;
};

// The path of texts, its table name of `shape`, written in one go.
Ref written_data_path(const TableShape& shape, PyObject* project_id, PyObject* qov_id, PyObject* topic_id,
                      PyObject* table_id, PyObject* start_seq) {
    PyObject* root_parts[] = {names.gs_scheme, project_id, names.data_bucket_suffix};
    PyObject* other_parts[] = {qov_id, topic_id, table_id, start_seq};
    Py_ssize_t length = shape.empty_levels + 4;  // the four "/" between the five parts
    Py_UCS4 widest = '_';
    for (PyObject* part : root_parts) {
        length += PyUnicode_GET_LENGTH(part);
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(part));
    }
    for (PyObject* part : other_parts) {
        length += PyUnicode_GET_LENGTH(part);
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(part));
    }
    Ref path = Ref::steal(PyUnicode_New(length, widest));
    if (!path) {
        return path;
    }
    PathWriter out(path.get());
    for (PyObject* part : root_parts) {
        out.text(part);
    }
    for (PyObject* part : {qov_id, topic_id}) {
        out.character('/');
        out.text(part);
    }
    out.character('/');
    out.table_path(table_id);
    out.character('/');
    out.text(start_seq);
    return path;
}

Ref data_path_of_texts(const CallFrame& frame, PyObject* project_id, PyObject* qov_id, PyObject* topic_id,
                       PyObject* table_id, PyObject* start_seq) {
    TableShape shape = shape_of(table_id);
    if (!pass_levels(frame, shape.levels)) {
        return Ref();
    }
    return written_data_path(shape, project_id, qov_id, topic_id, table_id, start_seq);
}

// The ASCII text of a compact ASCII text: its characters, one byte each.
const char* ascii_characters(PyObject* text) { return reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text)); }

// "/".join(items) of texts that are all ASCII, as paths mostly are:
// `length` bytes, copied part by part.
Ref ascii_texts_joined(PyObject* const* items, Py_ssize_t count, Py_ssize_t length) {
    Ref joined = Ref::steal(PyUnicode_New(length, 127));
    if (!joined) {
        return joined;
    }
    char* out = reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(joined.get()));
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (i > 0) {
            *out++ = '/';
        }
        Py_ssize_t part = PyUnicode_GET_LENGTH(items[i]);
        std::memcpy(out, ascii_characters(items[i]), static_cast<size_t>(part));
        out += part;
    }
    return joined;
}

// "/".join(items) of two or more texts, written in one go as the path is
// (the interpreter's join, general over any sequence, spends more on its
// checks than on the copying for parts this short).
Ref texts_joined(PyObject* const* items, Py_ssize_t count) {
    Py_ssize_t length = count - 1;
    bool ascii = true;
    for (Py_ssize_t i = 0; i < count; ++i) {
        length += PyUnicode_GET_LENGTH(items[i]);
        ascii = ascii && PyUnicode_IS_COMPACT_ASCII(items[i]);
    }
    if (ascii) {
        return ascii_texts_joined(items, count, length);
    }
    Py_UCS4 widest = '/';
    for (Py_ssize_t i = 0; i < count; ++i) {
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(items[i]));
    }
    Ref joined = Ref::steal(PyUnicode_New(length, widest));
    if (!joined) {
        return joined;
    }
    PathWriter out(joined.get());
    out.text(items[0]);
    for (Py_ssize_t i = 1; i < count; ++i) {
        out.character('/');
        out.text(items[i]);
    }
    return joined;
}

}  // namespace

PyObject* storer_get_data_path(CallFrame& frame, PyObject* const* args) {
    PyObject* cls = args[0];
    PyObject* qov_id = args[1];
    PyObject* topic_id = args[2];
    PyObject* table_id = args[3];
    PyObject* start_seq = args[4];
    Ref project_id = get_attr(cls, names.project_id);
    if (!project_id) {
        return nullptr;
    }
    // The path of texts is written with no step of the generator expression
    // to be seen; a profile or trace function sees each.
    if (all_texts({project_id.get(), qov_id, topic_id, table_id, start_seq}) && !storer_thread_traced(frame.thread())) {
        return data_path_of_texts(frame, project_id.get(), qov_id, topic_id, table_id, start_seq).release();
    }
    Ref root = bucket_root(project_id.get());
    if (!root) {
        return nullptr;
    }
    Ref table = table_path(frame, table_id);
    if (!table) {
        return nullptr;
    }
    Ref parts = list_of({root.get(), qov_id, topic_id, table.get(), start_seq});
    if (!parts) {
        return nullptr;
    }
    return PyUnicode_Join(names.slash, parts.get());
}

// self.join(a, b, ...) of two or more texts, from the arguments as given:
// nothing but the join runs, so no tuple of them is made.
PyObject* storer_join_quick(PyObject* const* args, Py_ssize_t nargs) {
    PyObject* const* items = args + 1;
    Py_ssize_t count = nargs - 1;
    return joinable_texts(items, count) ? quick_result(texts_joined(items, count)) : nullptr;
}

// get_data_path of texts, its project_id a plain attribute of the class:
// nothing but the writing of the path runs.
PyObject* storer_get_data_path_quick(PyObject* const* args, Py_ssize_t) {
    PyObject* project_id = plain_class_attribute(args[0], names.project_id);
    if (project_id == nullptr || !all_texts({project_id, args[1], args[2], args[3], args[4]})) {
        return nullptr;
    }
    return quick_result(written_data_path(shape_of(args[3]), project_id, args[1], args[2], args[3], args[4]));
}

// The parts are the tuple the binding made, which the join reads as it is;
// the list a comprehension would build on the way is seen by nobody.
PyObject* storer_join(CallFrame& frame, PyObject* const* args) {
    PyObject* parts = args[1];
    Py_ssize_t count = PyTuple_GET_SIZE(parts);
    if (!pass_parts(frame, count)) {
        return nullptr;
    }
    PyObject* const* items = &PyTuple_GET_ITEM(parts, 0);
    if (joinable_texts(items, count)) {
        return texts_joined(items, count).release();
    }
    return join_texts(names.slash, items, count);
}
