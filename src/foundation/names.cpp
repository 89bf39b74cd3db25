#include "foundation/names.hpp"

#include <cstdint>
#include <cstring>

Names names;

namespace {

struct Entry {
    PyObject* Names::*slot;
    const char* text;
};

// Texts of a single character: the interpreter keeps one object for each
// such character and hands it out whichever way the text is made, so
// interning would only search its table to find the same object.
constexpr Entry single_character_entries[] = {
    {&Names::slash, "/"},
    {&Names::dot, "."},
    {&Names::underscore, "_"},
};

// Texts that are values, never names: made, not interned, as the compiler
// leaves a constant that is no identifier.
constexpr Entry value_entries[] = {
    {&Names::gs_scheme, "gs://"},
    {&Names::data_bucket_suffix, "-morvane-data"},
};

constexpr Entry entries[] = {
    {&Names::fs, "fs"},
    {&Names::open, "open"},
    {&Names::exists, "exists"},
    {&Names::rm, "rm"},
    {&Names::walk, "walk"},
    {&Names::info, "info"},
    {&Names::get, "get"},
    {&Names::read, "read"},
    {&Names::write, "write"},
    {&Names::seek, "seek"},
    {&Names::split, "split"},
    {&Names::join, "join"},
    {&Names::project_id, "project_id"},
    {&Names::topdown, "topdown"},
    {&Names::size, "size"},
    {&Names::GCSFileSystem, "GCSFileSystem"},
    {&Names::IOBase, "IOBase"},
    {&Names::dunder_init, "__init__"},
    {&Names::dunder_enter, "__enter__"},
    {&Names::dunder_exit, "__exit__"},
    {&Names::dunder_name, "__name__"},
    {&Names::dunder_qualname, "__qualname__"},
    {&Names::dunder_module, "__module__"},
    {&Names::dunder_doc, "__doc__"},
    {&Names::dunder_file, "__file__"},
    {&Names::dunder_spec, "__spec__"},
    {&Names::dunder_package, "__package__"},
    {&Names::dunder_builtins, "__builtins__"},
    {&Names::dunder_loader, "__loader__"},
    {&Names::dunder_cached, "__cached__"},
    {&Names::dunder_orig_bases, "__orig_bases__"},
    {&Names::dunder_class, "__class__"},
    {&Names::dunder_instancecheck, "__instancecheck__"},
    {&Names::origin, "origin"},
    {&Names::has_location, "has_location"},
    {&Names::_initializing, "_initializing"},
    {&Names::getgeneratorstate, "getgeneratorstate"},
    {&Names::super, "super"},
    {&Names::gcsfs, "gcsfs"},
    {&Names::io, "io"},
    {&Names::google, "google"},
    {&Names::classmethod, "classmethod"},
    {&Names::IOStorer, "IOStorer"},
    {&Names::GcsStorer, "GcsStorer"},
    {&Names::os, "os"},
    {&Names::rb, "rb"},
    {&Names::wb, "wb"},
    {&Names::gcs, "gcs"},
};

// The texts made so far, by the address of their literal: open addressing
// over a table that holds every literal the load names with room to spare.
struct MadeText {
    const char* literal;
    PyObject* text;
};
constexpr size_t made_capacity = 192;
MadeText made_texts[made_capacity];

// Literals lie a few bytes apart: a multiplicative hash spreads them.
size_t slot_of(const char* literal) {
    auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(literal));
    return static_cast<size_t>(((address * 0x9E3779B97F4A7C15ull) >> 32) % made_capacity);
}

// ASCII needs no decoding and no search for its widest character: the
// bytes are the text's own, copied into a new compact ASCII text (half
// what the general constructor costs for a short name). Anything else
// takes the general way, and so do the empty text and single characters,
// which the interpreter hands out as its own shared objects.
PyObject* make_text(const char* ascii) {
    size_t length = std::strlen(ascii);
    unsigned char high_bits = 0;
    for (size_t i = 0; i < length; ++i) {
        high_bits |= static_cast<unsigned char>(ascii[i]);
    }
    if (high_bits >= 0x80 || length <= 1) {
        return PyUnicode_FromString(ascii);
    }
    PyObject* made = PyUnicode_New(static_cast<Py_ssize_t>(length), 127);
    if (made != nullptr) {
        std::memcpy(PyUnicode_DATA(made), ascii, length);
    }
    return made;
}

PyObject* make_interned(const char* ascii) {
    PyObject* made = make_text(ascii);
    if (made != nullptr) {
        PyUnicode_InternInPlace(&made);
    }
    return made;
}

// The literal's entry in the table of made texts, or the free entry where
// it goes; nullptr with an exception set when the table is full.
MadeText* entry_of(const char* literal) {
    size_t slot = slot_of(literal);
    for (size_t probes = 0; probes < made_capacity; ++probes, slot = (slot + 1) % made_capacity) {
        MadeText& entry = made_texts[slot];
        if (entry.literal == literal || entry.literal == nullptr) {
            return &entry;
        }
    }
    PyErr_SetString(PyExc_SystemError, "storer: more texts than its table of interned texts holds");
    return nullptr;
}

// The keys that a new module's namespace holds from its creation on.
constexpr Entry module_key_entries[] = {
    {&Names::dunder_name, "__name__"},       {&Names::dunder_doc, "__doc__"},   {&Names::dunder_package, "__package__"},
    {&Names::dunder_loader, "__loader__"},   {&Names::dunder_spec, "__spec__"},
};

// Whether `key` is the interned text of the ASCII literal.
bool is_interned_text_of(PyObject* key, const char* ascii) {
    return PyUnicode_CheckExact(key) && PyUnicode_CHECK_INTERNED(key) && PyUnicode_IS_ASCII(key)
           && static_cast<size_t>(PyUnicode_GET_LENGTH(key)) == std::strlen(ascii)
           && storer_same_text(ascii, static_cast<const char*>(PyUnicode_DATA(key)));
}

// Texts made and not interned: false with an exception set.
template <size_t count>
bool make_uninterned(const Entry (&table)[count]) {
    for (const Entry& entry : table) {
        if (names.*entry.slot == nullptr) {
            names.*entry.slot = make_text(entry.text);
            if (names.*entry.slot == nullptr) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

PyObject* interned_text(const char* ascii) {
    MadeText* entry = entry_of(ascii);
    if (entry == nullptr || entry->literal != nullptr) {
        return entry != nullptr ? entry->text : nullptr;
    }
    PyObject* text = make_interned(ascii);
    if (text != nullptr) {
        *entry = {ascii, text};  // kept for the life of the process
    }
    return text;
}

void adopt_module_keys(PyObject* module_namespace) {
    if (names.dunder_name != nullptr) {
        return;
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(module_namespace, &position, &key, &value)) {
        for (const Entry& known : module_key_entries) {
            if (names.*known.slot != nullptr || !is_interned_text_of(key, known.text)) {
                continue;
            }
            MadeText* entry = entry_of(known.text);
            if (entry == nullptr) {
                PyErr_Clear();  // the text is made as any other, then
                return;
            }
            if (entry->literal == nullptr) {
                *entry = {known.text, Py_NewRef(key)};  // kept for the life of the process
                names.*known.slot = key;                // borrowed from the table, kept as long
            }
            break;
        }
    }
}

bool init_names() {
    for (const Entry& entry : entries) {
        if (names.*entry.slot != nullptr) {
            continue;
        }
        PyObject* interned = interned_text(entry.text);
        if (interned == nullptr) {
            return false;
        }
        names.*entry.slot = interned;  // borrowed from the table of made texts, kept as long
    }
    // Single characters are the interpreter's own, never freed; the values
    // are kept for the life of the process.
    return make_uninterned(single_character_entries) && make_uninterned(value_entries);
}
