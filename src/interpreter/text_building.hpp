// The interpreter's own routines for building texts, without the argument
// checks of their public forms.
//
// Knows CPython 3.11 and 3.12, which export both in their public headers,
// and 3.13, which keeps the join (still exported) in its internal headers
// and no longer exports the fast copy.
#pragma once
#include "interpreter/versions/current.h"

#if !STORER_UNICODE_JOIN_ARRAY_DECLARED
extern "C" PyAPI_FUNC(PyObject*) _PyUnicode_JoinArray(PyObject* separator, PyObject* const* items, Py_ssize_t count);
#endif

// Copies `count` characters of `from`, starting at `start`, into the fresh
// text `to` at `at`; `to` is wide enough for them.
inline void copy_characters(PyObject* to, Py_ssize_t at, PyObject* from, Py_ssize_t start, Py_ssize_t count) {
#if !STORER_FAST_COPY_CHARACTERS_EXPORTED
    (void)PyUnicode_CopyCharacters(to, at, from, start, count);  // cannot fail on a fresh, wide enough text
#else
    _PyUnicode_FastCopyCharacters(to, at, from, start, count);
#endif
}

// separator.join(items[:count]) for an array, with str.join's errors.
inline PyObject* join_texts(PyObject* separator, PyObject* const* items, Py_ssize_t count) {
    return _PyUnicode_JoinArray(separator, items, count);
}
