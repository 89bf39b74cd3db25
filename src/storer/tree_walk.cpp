// walk_file: every file below a directory path, one path per resumption.
// The steps, as the Python they stand for:
//
//     def walk_file(self, root_path):
//         for root, dirs, files in self.fs.walk(root_path, topdown=False):
//             for name in files:
//                 yield self.join(root, name)
#include "function/attribute_sites.hpp"
#include "function/method_object.hpp"
#include "function/method_table.hpp"
#include "foundation/call.hpp"
#include "interpreter/switches.h"
#include "storer/fs_calls.hpp"
#include "foundation/names.hpp"
#include "resumable/method_generator.hpp"
#include "storer/class_methods.hpp"
#include "storer/methods.hpp"
#include "storer/pending_work.hpp"


namespace {

// Line offsets from the method's first line.
constexpr int walk_line = 1;
constexpr int files_line = 2;
constexpr int yield_line = 3;

// self.fs.walk(root_path, topdown=False)
Ref call_walk(const CallFrame& frame, PyObject* self, PyObject* root_path) {
    static constinit FsCallSite walk_site{};
    Ref fs = get_fs(frame, walk_site, self);
    Ref keywords = fs ? tuple_of_items(names.topdown) : Ref();
    if (!keywords) {
        return Ref();
    }
    return cached_call_method_kw(frame, walk_site.operation, fs.get(), names.walk, keywords.get(), root_path, Py_False);
}

// An iterator over the values of a target list of three, with the
// interpreter's message for an item that cannot be iterated at all.
Ref unpacking_iterator(PyObject* item) {
    Ref iterator = Ref::steal(PyObject_GetIter(item));
    if (!iterator && pending_exception_matches(PyExc_TypeError) && Py_TYPE(item)->tp_iter == nullptr
        && !PySequence_Check(item)) {
        PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", Py_TYPE(item)->tp_name);
    }
    return iterator;
}

class WalkSteps final : public MethodSteps {
public:
    PyObject* resume(Resumption& run) override {
        if (run.throwing) {
            clear();  // the method ends with the exception at once; nothing is closed
            return nullptr;
        }
        bool going = walk_ ? back_edge(run) : start(run);
        PyObject* path = going ? next_path(run) : nullptr;
        if (path == nullptr) {
            clear();
        }
        return path;
    }

    // Its one suspension point is in no try or with block.
    bool suspended_outside_handlers() const override { return true; }

    int traverse(visitproc visit, void* arg) override {
        Py_VISIT(walk_.get());
        Py_VISIT(item_.get());
        Py_VISIT(root_.get());
        Py_VISIT(dirs_.get());
        Py_VISIT(files_.get());
        Py_VISIT(names_.get());
        Py_VISIT(name_.get());
        return 0;
    }

    void clear() noexcept override {
        name_.reset();
        names_.reset();
        files_.reset();
        dirs_.reset();
        root_.reset();
        item_.reset();
        walk_.reset();
    }

private:
    bool start(Resumption& run) {
        run.at(walk_line);
        Ref walked = call_walk(run.frame, run.self, run.argument);
        walk_ = walked ? Ref::steal(PyObject_GetIter(walked.get())) : Ref();
        return static_cast<bool>(walk_);
    }

    // Resumed with a value (ignored): back to the inner loop.
    bool back_edge(Resumption& run) {
        run.at(files_line);
        return pending_work_done(run.frame.thread());
    }

    // Both loops, up to the next file: the inner one over the names of the
    // current walk item, falling back to the outer one over the walk when
    // they run out. NULL at the end of the walk (no exception) or with the
    // exception that ends the method.
    PyObject* next_path(Resumption& run) {
        for (;;) {
            if (names_) {
                run.at(files_line);
                name_ = Ref::steal(PyIter_Next(names_.get()));
                if (name_) {
                    run.frame.bind(run.frame.first_local() + 3, name_.get());
                    run.at(yield_line);
                    return joined_path(run).release();
                }
                if (PyErr_Occurred()) {
                    return nullptr;
                }
                names_.reset();
                if (!pending_work_done(run.frame.thread())) {
                    return nullptr;
                }
            }
            run.at(walk_line);
            item_ = Ref::steal(PyIter_Next(walk_.get()));
            if (!item_ || !unpack_item()) {
                return nullptr;
            }
            int root_local = run.frame.first_local();  // root, dirs, files
            run.frame.bind(root_local, root_.get());
            run.frame.bind(root_local + 1, dirs_.get());
            run.frame.bind(root_local + 2, files_.get());
            names_ = Ref::steal(PyObject_GetIter(files_.get()));
            if (!names_) {
                return nullptr;
            }
        }
    }

    // self.join(root, name). Where self's join is the module's own, its
    // quick steps run here when its call would run them (nobody can watch
    // the call, so nobody sees it left out); any other join (a subclass's,
    // an instance's) is called.
    Ref joined_path(Resumption& run) {
        static constinit storer_attribute_cache join_site{};
        PyObject* stack[] = {nullptr, run.self, root_.get(), name_.get()};
        bool unbound = false;
        Ref join = cached_method(run.frame, join_site, run.self, names.join, &unbound);
        if constexpr (STORER_USE_OWN_METHOD_CALL) {
            if (unbound && is_own_join(join.get())) {
                if (PyObject* path = storer_join_unwatched(run.frame.thread(), stack + 1, 3)) {
                    return Ref::steal(path);
                }
            }
        }
        return call_found_method(run.frame, join, unbound, names.join, stack, 2, nullptr);
    }

    static bool is_own_join(PyObject* callable) {
        return callable != nullptr && Py_IS_TYPE(callable, &MethodObject_Type)
               && reinterpret_cast<MethodObject*>(callable)->spec->id == method_id::join;
    }

    // root, dirs, files = item, as the interpreter unpacks exactly three.
    bool unpack_item() {
        Ref values[3];
        PyObject* item = item_.get();
        if ((PyTuple_CheckExact(item) || PyList_CheckExact(item)) && PySequence_Fast_GET_SIZE(item) == 3) {
            for (int i = 0; i < 3; ++i) {
                values[i] = Ref::borrow(PySequence_Fast_GET_ITEM(item, i));
            }
        } else {
            Ref iterator = unpacking_iterator(item);
            if (!iterator) {
                return false;
            }
            for (int i = 0; i < 3; ++i) {
                values[i] = Ref::steal(PyIter_Next(iterator.get()));
                if (!values[i]) {
                    if (!PyErr_Occurred()) {
                        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %d, got %d)", 3, i);
                    }
                    return false;
                }
            }
            Ref extra = Ref::steal(PyIter_Next(iterator.get()));
            if (extra) {
                Py_ssize_t size = unpacking_reports_size && (PyList_CheckExact(item) || PyTuple_CheckExact(item))
                                      ? Py_SIZE(item)
                                  : unpacking_reports_size && PyDict_CheckExact(item) ? PyDict_GET_SIZE(item)
                                                                                      : 0;
                if (size > 3) {
                    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d, got %zd)", 3, size);
                } else {
                    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %d)", 3);
                }
                return false;
            }
            if (PyErr_Occurred()) {
                return false;
            }
        }
        root_ = std::move(values[0]);
        dirs_ = std::move(values[1]);
        files_ = std::move(values[2]);
        return true;
    }

    Ref walk_;   // the walk iterator, from the first resumption to the end
    Ref item_;   // the walk item most recently taken
    Ref root_;   // its three values
    Ref dirs_;
    Ref files_;
    Ref names_;  // the file-name iterator of the current walk item
    Ref name_;
};

}  // namespace

PyObject* storer_walk_file(CallFrame& frame, PyObject* const* args) {
    return make_method_generator<WalkSteps>(frame, args[0], args[1]);
}
