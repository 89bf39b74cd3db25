// The steps of the GcsStorer methods, each run after argument binding.
// `args` holds the bound parameters in the order of the method table.
#pragma once
#include "function/call_frame.hpp"

PyObject* storer_init(CallFrame& frame, PyObject* const* args);
PyObject* storer_get_data_path(CallFrame& frame, PyObject* const* args);
PyObject* storer_get_data_path_quick(PyObject* const* args, Py_ssize_t nargs, PyThreadState* tstate);
PyObject* storer_exists(CallFrame& frame, PyObject* const* args);
PyObject* storer_walk_file(CallFrame& frame, PyObject* const* args);
PyObject* storer_join(CallFrame& frame, PyObject* const* args);
PyObject* storer_join_quick(PyObject* const* args, Py_ssize_t nargs, PyThreadState* tstate);
PyObject* storer_read(CallFrame& frame, PyObject* const* args);
PyObject* storer_write(CallFrame& frame, PyObject* const* args);
PyObject* storer_remove(CallFrame& frame, PyObject* const* args);
PyObject* storer_mkdir(CallFrame& frame, PyObject* const* args);
PyObject* storer_mkdir_quick(PyObject* const* args, Py_ssize_t nargs, PyThreadState* tstate);
PyObject* storer_get_io_stream(CallFrame& frame, PyObject* const* args);
PyObject* storer_get_io_wb_stream(CallFrame& frame, PyObject* const* args);
PyObject* storer_get_file_size(CallFrame& frame, PyObject* const* args);
