// The operations on single objects. Each body follows the Python it
// stands for, quoted above it; `self.fs` is looked up at every use.
#include "function/module_names.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "storer/copy_loop.hpp"
#include "storer/fs_calls.hpp"
#include "storer/methods.hpp"
#include "storer/raising.hpp"

namespace {

// The truth of a value that is dropped once tested: 1, 0, or -1 on an
// exception.
int truth_of(Ref value) {
    if (!value) {
        return -1;
    }
    return PyObject_IsTrue(value.get());
}

// isinstance(obj, io.IOBase), io resolved afresh.
int is_io_stream(PyObject* globals, PyObject* obj) {
    Ref io = lookup_module_name(globals, names.io);
    if (!io) {
        return -1;
    }
    Ref io_base = get_attr(io.get(), names.IOBase);
    if (!io_base) {
        return -1;
    }
    return PyObject_IsInstance(obj, io_base.get());
}

// raise TypeError(f"data_or_io must be bytes or an io.IOBase stream, not {type(obj).__name__}")
void refuse_data(PyObject* obj) {
    Ref type_name = get_attr(reinterpret_cast<PyObject*>(Py_TYPE(obj)), names.dunder_name);
    if (!type_name) {
        return;
    }
    Ref message = Ref::steal(
        PyUnicode_FromFormat("data_or_io must be bytes or an io.IOBase stream, not %S", type_name.get()));
    if (message) {
        raise_new(PyExc_TypeError, message.get());
    }
}

}  // namespace

// return self.fs.exists(location)
PyObject* storer_exists(CallFrame& frame, PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* location = args[1];
    static constinit FsCallSite exists_site{};
    return call_fs(frame, exists_site, self, names.exists, location).release();
}

// if self.fs.exists(location):
//     self.fs.rm(location)
// return True
PyObject* storer_remove(CallFrame& frame, PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* location = args[1];
    static constinit FsCallSite exists_site{};
    static constinit FsCallSite rm_site{};
    int found = truth_of(call_fs(frame, exists_site, self, names.exists, location));
    if (found < 0) {
        return nullptr;
    }
    if (found && !call_fs(frame, rm_site, self, names.rm, location)) {
        return nullptr;
    }
    Py_RETURN_TRUE;
}

// with self.fs.open(location, "rb") as fp:
//     return fp.read()
// (None when the exit method suppressed an exception)
PyObject* storer_read(CallFrame& frame, PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* location = args[1];
    static constinit FsCallSite open_site{};
    static constinit storer_attribute_cache read_site{};
    Ref content;
    bool go_on = with_opened(frame, open_site, self, location, names.rb, [&content, &frame](PyObject* fp) {
        content = cached_call_method(frame, read_site, fp, names.read);
        return static_cast<bool>(content);
    });
    if (!go_on) {
        return nullptr;
    }
    return content ? content.release() : Py_NewRef(Py_None);
}

// if isinstance(data_or_io, io.IOBase):
//     with self.fs.open(location, "wb") as fp:
//         <copy data_or_io to fp in pieces>
// elif isinstance(data_or_io, bytes):
//     with self.fs.open(location, "wb") as fp:
//         fp.write(data_or_io)
// else:
//     raise TypeError(...)
// return location
PyObject* storer_write(CallFrame& frame, PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* data_or_io = args[1];
    PyObject* location = args[2];
    int is_stream = is_io_stream(frame.globals(), data_or_io);
    if (is_stream < 0) {
        return nullptr;
    }
    static constinit FsCallSite open_stream_site{};
    static constinit FsCallSite open_bytes_site{};
    static constinit storer_attribute_cache write_site{};
    bool go_on;
    if (is_stream) {
        go_on = with_opened(frame, open_stream_site, self, location, names.wb,
                            [data_or_io, &frame](PyObject* fp) { return copy_in_pieces(frame.thread(), data_or_io, fp); });
    } else {
        int is_bytes = PyObject_IsInstance(data_or_io, reinterpret_cast<PyObject*>(&PyBytes_Type));
        if (is_bytes < 0) {
            return nullptr;
        }
        if (!is_bytes) {
            // Storing nothing and returning the location would tell the
            // caller that the data had been stored.
            refuse_data(data_or_io);
            return nullptr;
        }
        go_on = with_opened(frame, open_bytes_site, self, location, names.wb, [data_or_io, &frame](PyObject* fp) {
            return static_cast<bool>(cached_call_method(frame, write_site, fp, names.write, data_or_io));
        });
    }
    if (!go_on) {
        return nullptr;
    }
    return Py_NewRef(location);
}

// file_info = self.fs.info(location)
// if file_info:
//     return file_info.get("size")
PyObject* storer_get_file_size(CallFrame& frame, PyObject* const* args) {
    PyObject* self = args[0];
    PyObject* location = args[1];
    static constinit FsCallSite info_site{};
    static constinit storer_attribute_cache get_site{};
    Ref file_info = call_fs(frame, info_site, self, names.info, location);
    frame.bind(frame.first_local(), file_info.get());
    if (!file_info) {
        return nullptr;
    }
    frame.at(2);
    int present = PyObject_IsTrue(file_info.get());
    if (present < 0) {
        return nullptr;
    }
    if (!present) {
        Py_RETURN_NONE;
    }
    frame.at(3);
    if (STORER_USE_DICT_GET_SHORTCUT && PyDict_CheckExact(file_info.get())) {
        // The get of an exact dict is dict.get, which nothing can replace:
        // its lookup, made directly.
        PyObject* size = PyDict_GetItemWithError(file_info.get(), names.size);  // borrowed
        return size != nullptr ? Py_NewRef(size) : PyErr_Occurred() ? nullptr : Py_NewRef(Py_None);
    }
    return cached_call_method(frame, get_site, file_info.get(), names.get, names.size).release();
}
