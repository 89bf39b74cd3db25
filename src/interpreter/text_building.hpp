// Text building: with STORER_USE_TEXT_BUILDING, the interpreter's own
// routines, without the argument checks of their public forms (3.11 and
// 3.12 export both in their public headers; 3.13 keeps the join, still
// exported, in its internal headers and no longer exports the fast copy),
// and an ASCII text's characters read straight after its header; else,
// and always built, their public forms.
#pragma once
#include "interpreter/switches.h"
#include "foundation/call.hpp"

#if STORER_USE_TEXT_BUILDING && !STORER_UNICODE_JOIN_ARRAY_DECLARED
extern "C" PyAPI_FUNC(PyObject*) _PyUnicode_JoinArray(PyObject* separator, PyObject* const* items, Py_ssize_t count);
#endif

// The characters of a compact ASCII text, one byte each. With the switch
// they are read where the public header's own reading finds them, right
// after the text's header, without that reading's look at its form.
inline const char* ascii_characters(PyObject* text) {
#if STORER_USE_TEXT_BUILDING
    return reinterpret_cast<const char*>(reinterpret_cast<PyASCIIObject*>(text) + 1);
#else
    return reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(text));
#endif
}

// separator.join(items[:count]) through the public join of a sequence.
inline PyObject* join_texts_public(PyObject* separator, PyObject* const* items, Py_ssize_t count) {
    Ref parts = tuple_of_array(items, count);
    return parts ? PyUnicode_Join(separator, parts.get()) : nullptr;
}

// Copies `count` characters of `from`, starting at `start`, into the fresh
// text `to` at `at`; `to` is wide enough for them.
inline void copy_characters(PyObject* to, Py_ssize_t at, PyObject* from, Py_ssize_t start, Py_ssize_t count) {
#if !STORER_USE_TEXT_BUILDING || !STORER_FAST_COPY_CHARACTERS_EXPORTED
    (void)PyUnicode_CopyCharacters(to, at, from, start, count);  // cannot fail on a fresh, wide enough text
#else
    _PyUnicode_FastCopyCharacters(to, at, from, start, count);
#endif
}

// separator.join(items[:count]) for an array, with str.join's errors.
inline PyObject* join_texts(PyObject* separator, PyObject* const* items, Py_ssize_t count) {
#if STORER_USE_TEXT_BUILDING
    return _PyUnicode_JoinArray(separator, items, count);
#else
    return join_texts_public(separator, items, count);
#endif
}
