// get_data_path(cls, qov_id, topic_id, table_id, start_seq):
//     root = "gs://" + cls.project_id + "-morvane-data"
//     table_id = "/".join(item or "_" for item in table_id.split("."))
//     return "/".join([root, qov_id, topic_id, table_id, start_seq])
//
// join(self, *args):
//     return "/".join([item for item in args])
#include "module/names.hpp"
#include "outside/call.hpp"
#include "storer/inner_steps.hpp"
#include "storer/methods.hpp"

#include <initializer_list>

namespace {

// "gs://" + cls.project_id + "-morvane-data"
Ref bucket_root(PyObject* cls) {
    Ref project_id = get_attr(cls, names.project_id);
    if (!project_id) {
        return project_id;
    }
    Ref scheme_and_project = Ref::steal(PyNumber_Add(names.gs_scheme, project_id.get()));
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

}  // namespace

PyObject* storer_get_data_path(CallFrame& frame, PyObject* const* args) {
    PyObject* cls = args[0];
    PyObject* qov_id = args[1];
    PyObject* topic_id = args[2];
    PyObject* table_id = args[3];
    PyObject* start_seq = args[4];
    Ref root = bucket_root(cls);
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

PyObject* storer_join(CallFrame& frame, PyObject* const* args) {
    PyObject* parts_tuple = args[1];
    Ref parts = Ref::steal(PyObject_GetIter(parts_tuple));
    if (!parts) {
        return nullptr;
    }
    Ref items = collect_parts(frame, parts.get());
    parts.reset();
    if (!items) {
        return nullptr;
    }
    return PyUnicode_Join(names.slash, items.get());
}
