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
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <span>
#include <utility>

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

// A compact ASCII text is ready, and its characters are its bytes
// (ascii_characters()).
bool is_ascii(PyObject* text) { return PyUnicode_IS_COMPACT_ASCII(text); }

bool all_ascii(std::span<PyObject* const> texts) { return std::all_of(texts.begin(), texts.end(), is_ascii); }

// What quick steps hand back: the result made, or nullptr with no
// exception set, so that the full run makes it again and raises its
// failure from within the method's frame.
PyObject* quick_result(Ref made) {
    if (!made) {
        PyErr_Clear();
    }
    return made.release();
}

// Copies `count` bytes, from `width` to twice as many, as two moves of
// `width` bytes that overlap in the middle.
template <size_t width>
STORER_INLINE void copy_overlapping(char* to, const char* from, size_t count) {
    struct Block {
        char bytes[width];
    } head, tail;
    std::memcpy(&head, from, width);
    std::memcpy(&tail, from + count - width, width);
    std::memcpy(to, &head, width);
    std::memcpy(to + count - width, &tail, width);
}

// Copies fewer than eight bytes.
STORER_INLINE void copy_few_bytes(char* to, const char* from, size_t count) {
    if (count >= 4) {
        copy_overlapping<4>(to, from, count);
    } else if (count > 0) {  // one to three: the first, the middle and the last byte
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

// Copies `count` bytes: short ones, as path parts mostly are, with no call
// of the library's copy.
STORER_INLINE void copy_bytes(char* to, const char* from, size_t count) {
    if (count < 8) {
        copy_few_bytes(to, from, count);
    } else if (count <= 16) {
        copy_overlapping<8>(to, from, count);
    } else if (count <= 32) {
        copy_overlapping<16>(to, from, count);
    } else {
        std::memcpy(to, from, count);
    }
}

// The bytes of `word` that are '.', each as its top bit: a byte is
// marked exactly when it is zero after the dots are taken out, with no
// carry from one byte into the next.
constexpr std::uint64_t dot_bytes(std::uint64_t word) {
    constexpr std::uint64_t dots = 0x2e2e2e2e2e2e2e2e;
    constexpr std::uint64_t low_bits = 0x7f7f7f7f7f7f7f7f;
    std::uint64_t zero_at_dots = word ^ dots;
    return ~(((zero_at_dots & low_bits) + low_bits) | zero_at_dots | low_bits);
}

// How many bytes `marked` marks: their marks moved to the lowest bit and
// summed into the top byte by one multiplication (the library's count of
// bits is a call where the processor's instruction may not be used).
constexpr Py_ssize_t marked_count(std::uint64_t marked) {
    return static_cast<Py_ssize_t>(((marked >> 7) * 0x0101010101010101) >> 56);
}

// The place in its word of the first byte `marked` marks.
constexpr Py_ssize_t first_marked(std::uint64_t marked) {
    int bit = std::endian::native == std::endian::little ? std::countr_zero(marked) : std::countl_zero(marked);
    return bit / 8;
}

// The eight bytes from `at` on as a word, zero bytes (no dots) in place
// of those from `count` on.
std::uint64_t word_at(const Py_UCS1* bytes, Py_ssize_t at, Py_ssize_t count) {
    std::uint64_t word = 0;
    if (count - at >= 8) {
        std::memcpy(&word, bytes + at, 8);
    } else {
        char padded[8] = {};
        copy_few_bytes(padded, reinterpret_cast<const char*>(bytes) + at, static_cast<size_t>(count - at));
        std::memcpy(&word, padded, 8);
    }
    return word;
}

// The index of the first '.' of `count` one-byte characters, or `count`:
// eight at a time (paths' levels are short, and the library's search
// costs its call).
Py_ssize_t dot_among_bytes(const Py_UCS1* characters, Py_ssize_t count) {
    for (Py_ssize_t at = 0; at < count; at += 8) {
        if (std::uint64_t marked = dot_bytes(word_at(characters, at, count))) {
            return at + first_marked(marked);
        }
    }
    return count;
}

// The index of the first '.' of `count` characters of one width, or
// `count`.
template <typename Character>
Py_ssize_t dot_among(const Character* characters, Py_ssize_t count) {
    if constexpr (sizeof(Character) == 1) {
        return dot_among_bytes(characters, count);
    } else {
        return std::find(characters, characters + count, Character('.')) - characters;
    }
}

// The levels of `count` characters between their dots, each handed to
// `level(start, end)` in order.
template <typename Character, typename Visit>
void for_each_level(const Character* characters, Py_ssize_t count, Visit level) {
    for (Py_ssize_t start = 0;;) {
        Py_ssize_t end = start + dot_among(characters + start, count - start);
        level(start, end);
        if (end == count) {
            return;
        }
        start = end + 1;
    }
}

// The same over a text of any width, its width looked at once.
template <typename Visit>
void for_each_level(PyObject* text, Visit level) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(text);
    if (is_ascii(text)) {
        return for_each_level(reinterpret_cast<const Py_UCS1*>(ascii_characters(text)), length, level);
    }
    switch (PyUnicode_KIND(text)) {
        case PyUnicode_1BYTE_KIND:
            return for_each_level(PyUnicode_1BYTE_DATA(text), length, level);
        case PyUnicode_2BYTE_KIND:
            return for_each_level(PyUnicode_2BYTE_DATA(text), length, level);
        default:
            return for_each_level(PyUnicode_4BYTE_DATA(text), length, level);
    }
}

// The levels of a table name between its dots, and how many are empty
// (each written as "_"); the dots become "/".
struct TableShape {
    Py_ssize_t levels = 0;
    Py_ssize_t empty_levels = 0;
};

TableShape shape_of_levels(PyObject* table_id) {
    TableShape shape;
    for_each_level(table_id, [&shape](Py_ssize_t start, Py_ssize_t end) {
        ++shape.levels;
        shape.empty_levels += end == start;
    });
    return shape;
}

// Whether the ASCII table name may have no empty level: it is not empty,
// and starts and ends with no dot.
bool may_have_no_empty_level(PyObject* table_id) {
    Py_ssize_t length = PyUnicode_GET_LENGTH(table_id);
    const char* table = ascii_characters(table_id);
    return length > 0 && table[0] != '.' && table[length - 1] != '.';
}

// The shape of a table name: for an ASCII one of no empty level, as most
// are, its dots counted eight at a time; else level by level. (Two dots
// in a row are marked side by side in a word, or are the two ends of
// neighbouring words.)
TableShape shape_of(PyObject* table_id) {
    if (!is_ascii(table_id) || !may_have_no_empty_level(table_id)) {
        return shape_of_levels(table_id);
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(table_id);
    const Py_UCS1* table = reinterpret_cast<const Py_UCS1*>(ascii_characters(table_id));
    Py_ssize_t dots = 0;
    for (Py_ssize_t at = 0; at < length; at += 8) {
        std::uint64_t marked = dot_bytes(word_at(table, at, length));
        bool dots_in_a_row = (marked & (marked >> 8)) != 0 || (at > 0 && table[at - 1] == '.' && table[at] == '.');
        if (dots_in_a_row) {
            return shape_of_levels(table_id);
        }
        dots += marked_count(marked);
    }
    return {.levels = dots + 1, .empty_levels = 0};
}

// table_id's levels joined by "/", "_" for an empty one, into `out` (a
// writer of the two below).
template <typename Writer>
void write_table_path(Writer& out, PyObject* table_id) {
    for_each_level(table_id, [&out, table_id](Py_ssize_t start, Py_ssize_t end) {
        if (start > 0) {
            out.character('/');
        }
        if (end == start) {
            out.character('_');
        } else {
            out.copy(table_id, start, end);
        }
    });
}

// Writes ASCII texts and characters one after the other into a new ASCII
// text of the size worked out beforehand, byte by byte.
class AsciiWriter {
public:
    explicit AsciiWriter(PyObject* out) : at_(reinterpret_cast<char*>(PyUnicode_1BYTE_DATA(out))) {}

    void text(PyObject* part) { copy(part, 0, PyUnicode_GET_LENGTH(part)); }
    void copy(PyObject* part, Py_ssize_t start, Py_ssize_t end) {
        copy_bytes(at_, ascii_characters(part) + start, static_cast<size_t>(end - start));
        at_ += end - start;
    }
    void character(char c) { *at_++ = c; }

    // table_id's levels joined by "/", "_" for an empty one, as `shape`
    // counts them; false where the shape counts none empty but the name
    // has one after all (two dots in a row), the table partly written.
    bool table(PyObject* table_id, const TableShape& shape) {
        if (shape.empty_levels > 0) {
            write_table_path(*this, table_id);
            return true;
        }
        return table_of_full_levels(table_id);
    }

private:
    // A table name that starts and ends with no dot: its characters with
    // each dot made "/" (the two differ in the lowest bit alone), eight at
    // a time, as long as no two dots are in a row (side by side in a word,
    // or the two ends of neighbouring words).
    bool table_of_full_levels(PyObject* table_id) {
        const Py_UCS1* table = reinterpret_cast<const Py_UCS1*>(ascii_characters(table_id));
        Py_ssize_t length = PyUnicode_GET_LENGTH(table_id);
        for (Py_ssize_t at = 0; at < length; at += 8) {
            std::uint64_t word = word_at(table, at, length);
            std::uint64_t marked = dot_bytes(word);
            if ((marked & (marked >> 8)) != 0 || (at > 0 && table[at - 1] == '.' && table[at] == '.')) {
                return false;
            }
            word ^= marked >> 7;
            if (length - at >= 8) {
                std::memcpy(at_ + at, &word, 8);
            } else {
                char path[8];
                std::memcpy(path, &word, 8);
                copy_few_bytes(at_ + at, path, static_cast<size_t>(length - at));
            }
        }
        at_ += length;
        return true;
    }

    char* at_;
};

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
    bool table(PyObject* table_id, const TableShape&) {
        write_table_path(*this, table_id);
        return true;
    }

private:
    PyObject* out_;
    int kind_;
    void* data_;
    Py_ssize_t at_ = 0;
};

// The parts of a data path, in the order they are written.
struct DataPathParts {
    PyObject* project_id;
    PyObject* qov_id;
    PyObject* topic_id;
    PyObject* table_id;
    PyObject* start_seq;
};

// "gs://" project_id "-morvane-data/" qov_id "/" topic_id "/" table path
// "/" start_seq, into `out` of the right size and width; false where the
// table name has an empty level that `shape` does not count.
template <typename Writer>
bool write_data_path(Writer& out, const DataPathParts& parts, const TableShape& shape) {
    out.text(names.gs_scheme);
    out.text(parts.project_id);
    out.text(names.data_bucket_suffix);
    for (PyObject* part : {parts.qov_id, parts.topic_id}) {
        out.character('/');
        out.text(part);
    }
    out.character('/');
    if (!out.table(parts.table_id, shape)) {
        return false;
    }
    out.character('/');
    out.text(parts.start_seq);
    return true;
}

// The texts a path is written from, in order.
using PathTexts = std::array<PyObject*, 7>;

PathTexts texts_of(const DataPathParts& parts) {
    return {names.gs_scheme, parts.project_id, names.data_bucket_suffix, parts.qov_id,
            parts.topic_id,  parts.table_id,   parts.start_seq};
}

Py_ssize_t data_path_length(const DataPathParts& parts, const TableShape& shape) {
    Py_ssize_t length = shape.empty_levels + 4;  // the four "/" between the five parts
    for (PyObject* text : texts_of(parts)) {
        length += PyUnicode_GET_LENGTH(text);
    }
    return length;
}

// The path of ASCII texts, byte by byte; nullptr, with no exception set,
// where the table name has an empty level that `shape` does not count.
Ref written_ascii_data_path(const TableShape& shape, const DataPathParts& parts) {
    Ref path = Ref::steal(PyUnicode_New(data_path_length(parts, shape), 127));
    if (path) {
        AsciiWriter out(path.get());
        if (!write_data_path(out, parts, shape)) {
            path.reset();
        }
    }
    return path;
}

// The path of texts, its table name of `shape`, written in one go: byte
// by byte when every part is ASCII, as paths mostly are.
Ref written_data_path(const TableShape& shape, const DataPathParts& parts) {
    PathTexts texts = texts_of(parts);
    if (all_ascii(texts)) {
        return written_ascii_data_path(shape, parts);
    }
    Py_ssize_t length = data_path_length(parts, shape);
    Py_UCS4 widest = '_';
    for (PyObject* text : texts) {
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(text));
    }
    Ref path = Ref::steal(PyUnicode_New(length, widest));
    if (path) {
        PathWriter out(path.get());
        write_data_path(out, parts, shape);
    }
    return path;
}

Ref data_path_of_texts(const CallFrame& frame, const DataPathParts& parts) {
    TableShape shape = shape_of(parts.table_id);
    if (!pass_levels(frame, shape.levels)) {
        return Ref();
    }
    return written_data_path(shape, parts);
}

// How two or more parts are joined when they are all texts: their joined
// length, and whether all are ASCII.
struct JoinedTexts {
    bool texts = false;
    bool ascii = true;
    Py_ssize_t length = 0;
};

// One pass over the parts: each an exact text (else no other look at
// them), its length and its width.
STORER_INLINE JoinedTexts joined_texts_of(PyObject* const* items, Py_ssize_t count) {
    JoinedTexts joined;
    if (count < 2) {
        return joined;
    }
    joined.length = count - 1;
    for (Py_ssize_t i = 0; i < count; ++i) {
        if (!PyUnicode_CheckExact(items[i])) {
            return joined;
        }
        if (!is_ascii(items[i])) {
            joined.ascii = false;
            if (!PyUnicode_IS_READY(items[i])) {
                return joined;
            }
        }
        joined.length += PyUnicode_GET_LENGTH(items[i]);
    }
    joined.texts = true;
    return joined;
}

// "/".join(items) of texts, `length` characters, into `out`.
template <typename Writer>
void write_joined(Writer& out, PyObject* const* items, Py_ssize_t count) {
    out.text(items[0]);
    for (Py_ssize_t i = 1; i < count; ++i) {
        out.character('/');
        out.text(items[i]);
    }
}

// "/".join(items) of two or more texts, written in one go as the path is
// (the interpreter's join, general over any sequence, spends more on its
// checks than on the copying for parts this short).
STORER_INLINE Ref texts_joined(PyObject* const* items, Py_ssize_t count, const JoinedTexts& joined) {
    if (joined.ascii) {
        Ref text = Ref::steal(PyUnicode_New(joined.length, 127));
        if (text) {
            AsciiWriter out(text.get());
            write_joined(out, items, count);
        }
        return text;
    }
    Py_UCS4 widest = '/';
    for (Py_ssize_t i = 0; i < count; ++i) {
        widest = std::max(widest, PyUnicode_MAX_CHAR_VALUE(items[i]));
    }
    Ref text = Ref::steal(PyUnicode_New(joined.length, widest));
    if (text) {
        PathWriter out(text.get());
        write_joined(out, items, count);
    }
    return text;
}

// "/".join((head, tail)) of two exact ASCII texts, as the walk joins a root
// and a name: each looked at once. Out of line, so that a join of more
// parts keeps the registers it needs; a quick result, as storer_join_quick
// hands back.
STORER_OUT_OF_LINE PyObject* ascii_pair_joined(PyObject* head, PyObject* tail) {
    Ref text = Ref::steal(PyUnicode_New(PyUnicode_GET_LENGTH(head) + 1 + PyUnicode_GET_LENGTH(tail), 127));
    if (text) {
        AsciiWriter out(text.get());
        out.text(head);
        out.character('/');
        out.text(tail);
    }
    return quick_result(std::move(text));
}

bool is_exact_ascii(PyObject* item) { return PyUnicode_CheckExact(item) && is_ascii(item); }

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
        return data_path_of_texts(frame, {project_id.get(), qov_id, topic_id, table_id, start_seq}).release();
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
PyObject* storer_join_quick(PyObject* const* args, Py_ssize_t nargs, PyThreadState*) {
    PyObject* const* items = args + 1;
    Py_ssize_t count = nargs - 1;
    if (count == 2 && is_exact_ascii(items[0]) && is_exact_ascii(items[1])) {
        return ascii_pair_joined(items[0], items[1]);
    }
    JoinedTexts joined = joined_texts_of(items, count);
    return joined.texts ? quick_result(texts_joined(items, count, joined)) : nullptr;
}

// get_data_path of texts, its project_id a plain attribute of the class:
// nothing but the writing of the path runs. Where every part is ASCII and
// the table name starts and ends with no dot, as paths mostly are, the
// path is written as if no level were empty, its dots looked at once, as
// they are written; an empty level found on the way has the path written
// again from the table name's shape.
PyObject* storer_get_data_path_quick(PyObject* const* args, Py_ssize_t, PyThreadState* tstate) {
    constinit static ClassAttributeCache project_id_cache{};
    PyObject* project_id = cached_plain_class_attribute(project_id_cache, args[0], names.project_id, tstate->interp);
    if (project_id == nullptr || !all_texts({project_id, args[1], args[2], args[3], args[4]})) {
        return nullptr;
    }
    DataPathParts parts = {project_id, args[1], args[2], args[3], args[4]};
    if (all_ascii(texts_of(parts)) && may_have_no_empty_level(parts.table_id)) {
        Ref path = written_ascii_data_path(TableShape{}, parts);
        if (path || PyErr_Occurred()) {
            return quick_result(std::move(path));
        }
    }
    return quick_result(written_data_path(shape_of(parts.table_id), parts));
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
    JoinedTexts joined = joined_texts_of(items, count);
    if (joined.texts) {
        return texts_joined(items, count, joined).release();
    }
    return join_texts(names.slash, items, count);
}
