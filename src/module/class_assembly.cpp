#include "module/class_assembly.hpp"

#include "function/code_objects.hpp"
#include "function/init_slot.hpp"
#include "function/method_object.hpp"
#include "function/module_names.hpp"
#include "interpreter/frames.h"
#include "interpreter/method_frames.h"
#include "interpreter/version_rules.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "foundation/optimization.hpp"
#include "storer/class_methods.hpp"


namespace {

// The same on every version: a docstring whose later lines are all blank
// keeps them when the compiler strips common indentation.
constexpr const char* class_doc = "Google Cloud Platform Based Storer\n    ";

// Presence test: the attribute is read; any exception means absent.
bool has_attribute(PyObject* obj, const char* name) {
    Ref value = get_attr_named(obj, name);
    if (!value) {
        PyErr_Clear();
        return false;
    }
    return true;
}

bool append_all(PyObject* list, PyObject* entries) {
    if (PyTuple_CheckExact(entries)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(entries); ++i) {
            if (PyList_Append(list, PyTuple_GET_ITEM(entries, i)) < 0) {
                return false;
            }
        }
        return true;
    }
    Ref iterator = Ref::steal(PyObject_GetIter(entries));
    if (!iterator) {
        return false;
    }
    while (Ref item = Ref::steal(PyIter_Next(iterator.get()))) {
        if (PyList_Append(list, item.get()) < 0) {
            return false;
        }
    }
    return !PyErr_Occurred();
}

// Step 2: classes stay; other bases may stand for others by __mro_entries__.
Ref resolve_bases(PyObject* declared) {
    Ref resolved = Ref::steal(PyList_New(0));
    if (!resolved) {
        return Ref();
    }
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(declared); ++i) {
        PyObject* base = PyTuple_GET_ITEM(declared, i);
        Ref mro_entries = PyType_Check(base) ? Ref() : get_attr_named(base, "__mro_entries__");
        if (!mro_entries) {
            PyErr_Clear();  // any exception means absent, as for the interpreter
            if (PyList_Append(resolved.get(), base) < 0) {
                return Ref();
            }
            continue;
        }
        Ref entries = call(mro_entries.get(), declared);
        if (!entries || !append_all(resolved.get(), entries.get())) {
            return Ref();
        }
    }
    return tuple_of_array(&PyList_GET_ITEM(resolved.get(), 0), PyList_GET_SIZE(resolved.get()));
}

// Step 4: the most derived metaclass among the bases' types.
PyObject* select_metaclass(PyObject* bases) {
    PyObject* candidate = PyTuple_GET_SIZE(bases) > 0
                              ? reinterpret_cast<PyObject*>(Py_TYPE(PyTuple_GET_ITEM(bases, 0)))
                              : reinterpret_cast<PyObject*>(&PyType_Type);
    if (!PyType_Check(candidate)) {
        return candidate;
    }
    PyTypeObject* winner = reinterpret_cast<PyTypeObject*>(candidate);
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(bases); ++i) {
        PyTypeObject* base_type = Py_TYPE(PyTuple_GET_ITEM(bases, i));
        if (PyType_IsSubtype(winner, base_type)) {
            continue;
        }
        if (PyType_IsSubtype(base_type, winner)) {
            winner = base_type;
            continue;
        }
        PyErr_SetString(PyExc_TypeError,
                        "metaclass conflict: the metaclass of a derived class must be a (non-strict) "
                        "subclass of the metaclasses of all its bases");
        return nullptr;
    }
    return reinterpret_cast<PyObject*>(winner);
}

Ref not_a_mapping(PyObject* winner, PyObject* namespace_) {
    Ref winner_name = get_attr(winner, names.dunder_name);
    if (!winner_name) {
        if (!pending_exception_matches(PyExc_AttributeError)) {
            return Ref();
        }
        PyErr_Clear();
        winner_name = text("<metaclass>");
    }
    Ref type_name = get_attr(reinterpret_cast<PyObject*>(Py_TYPE(namespace_)), names.dunder_name);
    if (!winner_name || !type_name) {
        return Ref();
    }
    // %S is str() of each, as the % operator's %s.
    Ref message = Ref::steal(
        PyUnicode_FromFormat("%S.__prepare__() must return a mapping, not %S", winner_name.get(), type_name.get()));
    if (message) {
        PyErr_SetObject(PyExc_TypeError, message.get());
    }
    return Ref();
}

// Step 5.
Ref prepare_namespace(PyObject* winner, PyObject* bases, PyObject* keywords) {
    Ref namespace_;
    Ref prepare = get_attr_named(winner, "__prepare__");
    if (!prepare) {
        PyErr_Clear();  // any exception means absent
    }
    if (prepare) {
        Ref args = tuple_of_items(names.GcsStorer, bases);
        if (!args) {
            return Ref();
        }
        namespace_ = Ref::steal(PyObject_Call(prepare.get(), args.get(), keywords));
    } else {
        namespace_ = Ref::steal(PyDict_New());
    }
    // An exact dictionary has __getitem__, from its type, which nothing can
    // change: only another mapping is looked at.
    if (namespace_ && !PyDict_CheckExact(namespace_.get()) && !has_attribute(namespace_.get(), "__getitem__")) {
        return not_a_mapping(winner, namespace_.get());
    }
    return namespace_;
}

// Class-body lookup in the namespace: the value, or an empty Ref with no
// exception when the name is absent (KeyError), or with the exception.
Ref subscript_namespace(PyObject* namespace_, PyObject* name) {
    if (PyDict_CheckExact(namespace_)) {  // as the interpreter reads a plain dict: no KeyError made
        return Ref::borrow(PyDict_GetItemWithError(namespace_, name));
    }
    Ref value = Ref::steal(PyObject_GetItem(namespace_, name));
    if (!value && pending_exception_matches(PyExc_KeyError)) {
        PyErr_Clear();
    }
    return value;
}

Ref lookup_global_for_class_body(PyObject* namespace_, PyObject* module_namespace, PyObject* name) {
    Ref value = subscript_namespace(namespace_, name);
    if (value || PyErr_Occurred()) {
        return value;
    }
    return lookup_module_name(module_namespace, name);
}

// `builtin`: whether the namespace is a plain dictionary that binds none
// of the type names of `spec`'s annotations. Its lookups then run no code
// of anyone's, and the annotations are the builtin types, made at their
// first read. False with an exception set.
bool annotations_are_builtin(const MethodSpec& spec, PyObject* namespace_, bool& builtin) {
    builtin = false;
    if (!PyDict_CheckExact(namespace_)) {
        return true;
    }
    for (const Annotation& entry : spec.annotations) {
        PyObject* type_name = interned_text(entry.type_name);
        if (type_name == nullptr) {
            return false;
        }
        if (PyDict_GetItemWithError(namespace_, type_name) != nullptr) {
            return true;
        }
        if (PyErr_Occurred()) {
            return false;
        }
    }
    builtin = true;
    return true;
}

// The annotation dictionary of one method, in the order of the table;
// NULL annotations (no exception) when the table has none, or when they
// are the builtin types, left to their first read (`pending`).
bool build_annotations(const MethodSpec& spec, PyObject* namespace_, Ref& annotations, bool& pending) {
    if (spec.annotations.empty()) {
        return true;
    }
    if (!annotations_are_builtin(spec, namespace_, pending)) {
        return false;
    }
    if (pending) {
        return true;
    }
    // The builtin types, each replaced by what the namespace binds to its
    // name, looked up in the table's order.
    annotations = builtin_annotations(spec);
    if (!annotations) {
        return false;
    }
    for (const Annotation& entry : spec.annotations) {
        PyObject* type_name = interned_text(entry.type_name);
        PyObject* parameter = type_name != nullptr ? interned_text(entry.name) : nullptr;
        if (parameter == nullptr) {
            return false;
        }
        Ref type = subscript_namespace(namespace_, type_name);
        if (!type) {
            if (PyErr_Occurred()) {
                return false;
            }
            continue;
        }
        if (PyDict_SetItem(annotations.get(), parameter, type.get()) < 0) {
            return false;
        }
    }
    return true;
}

struct ClassBody {
    const InterpreterCache& cache;
    PyObject* namespace_;
    PyObject* module_namespace;
    PyObject* module_name;
    PyObject* class_cell;
    PyObject* classdict_cell;  // where annotations are deferred: the namespace their functions see

    bool store(PyObject* key, PyObject* value) const {
        return value != nullptr && PyObject_SetItem(namespace_, key, value) == 0;
    }

    bool store_project_id() const {
        Ref google = lookup_global_for_class_body(namespace_, module_namespace, names.google);
        Ref auth = google ? get_attr_named(google.get(), "auth") : Ref();
        Ref default_name = auth ? text("default") : Ref();  // looked up this once
        Ref credentials_and_project = default_name ? call_method(auth.get(), default_name.get()) : Ref();
        if (!credentials_and_project) {
            return false;
        }
        Ref one = Ref::steal(PyLong_FromLong(1));
        Ref project_id = one ? Ref::steal(PyObject_GetItem(credentials_and_project.get(), one.get())) : Ref();
        return store(names.project_id, project_id.get());
    }

    bool store_method(const MethodSpec& spec) const {
        Ref decorator_probe;
        if (spec.is_classmethod) {
            decorator_probe = subscript_namespace(namespace_, names.classmethod);
            if (!decorator_probe && PyErr_Occurred()) {
                return false;
            }
        }
        Ref annotations;
        bool annotations_pending = false;
        if constexpr (!annotations_deferred) {
            if (!build_annotations(spec, namespace_, annotations, annotations_pending)) {
                return false;
            }
        }
        Ref closure;
        if (spec.class_cell) {
            closure = tuple_of_items(class_cell);
            if (!closure) {
                return false;
            }
        }
        const auto& table = storer_method_table;
        vectorcallfunc method_call = table.calls[static_cast<size_t>(&spec - table.methods.data())];
        Ref method = make_method(spec, method_call, module_namespace, module_name, annotations.get(),
                                 annotations_pending, classdict_cell, closure.get());
        if (!method) {
            return false;
        }
        if (spec.is_classmethod) {
            Ref decorator;
            if (decorator_probe) {
                decorator = Ref::steal(PyObject_GetItem(namespace_, names.classmethod));
                if (!decorator && pending_exception_matches(PyExc_KeyError)) {
                    PyErr_Clear();
                    raise_name_error(names.classmethod);
                }
            } else {
                decorator = Ref::borrow(cache.builtin_classmethod);
            }
            method = decorator ? call(decorator.get(), method.get()) : Ref();
        }
        PyObject* key = interned_text(spec.name);
        return key != nullptr && store(key, method.get());
    }

    // What the compiler records of the class where it does: the attributes
    // its methods assign on self.
    bool store_static_attributes() const {
        if constexpr (!class_body_records_first_line_and_attributes) {
            return true;
        }
        PyObject* key = interned_text("__static_attributes__");
        Ref attributes = key != nullptr ? tuple_of_items(names.fs) : Ref();
        return attributes && store(key, attributes.get());
    }

    // The first entries, on the class statement's line, in the order the
    // compiler stores them: the module's name as the body reads it (the
    // namespace first, then the module's globals and the builtins), the
    // qualified name, the first line where the compiler records it, and the
    // docstring.
    bool store_first_entries() const {
        Ref module = lookup_global_for_class_body(namespace_, module_namespace, names.dunder_name);
        return module && store(names.dunder_module, module.get()) && store(names.dunder_qualname, names.GcsStorer)
               && store_first_line() && store_class_doc();
    }

    bool store_first_line() const {
        if constexpr (!class_body_records_first_line_and_attributes) {
            return true;
        }
        PyObject* key = interned_text("__firstlineno__");
        Ref line = key != nullptr ? Ref::steal(PyLong_FromLong(class_body_code(cache)->co_firstlineno)) : Ref();
        return line && store(key, line.get());
    }

    // The class docstring, which a module compiled with -OO leaves out.
    bool store_class_doc() const {
        if (docstrings_removed()) {
            return true;
        }
        Ref doc = text(class_doc);
        return doc && store(names.dunder_doc, doc.get());
    }

    // The class body's entries, inside its frame; last the __class__ cell,
    // which type.__new__ fills with the class it makes.
    bool run(PyFrameObject* frame) const {
        if (!store_first_entries()) {
            return false;
        }
        const int first = class_body_code(cache)->co_firstlineno;
        storer_frame_set_line(frame, first + 1);
        Ref store_types = Ref::steal(PyList_New(1));
        if (!store_types) {
            return false;
        }
        PyList_SET_ITEM(store_types.get(), 0, Py_NewRef(names.gcs));
        PyObject* path_separator = interned_text("path_separator");
        PyObject* store_types_name = path_separator != nullptr ? interned_text("store_types") : nullptr;
        if (store_types_name == nullptr || !store(store_types_name, store_types.get())) {
            return false;
        }
        storer_frame_set_line(frame, first + 2);
        if (!store(path_separator, names.slash)) {
            return false;
        }
        storer_frame_set_line(frame, first + 3);
        if (!store_project_id()) {
            return false;
        }
        for (const MethodSpec& spec : storer_method_table.methods) {
            storer_frame_set_line(frame, spec.first_line);
            if (!store_method(spec)) {
                return false;
            }
        }
        if (!store_static_attributes()) {
            return false;
        }
        if constexpr (annotations_deferred) {
            // type.__new__ takes it, and fills it with the class's own
            // dictionary.
            PyObject* dict_key = interned_text("__classdictcell__");
            if (dict_key == nullptr || !store(dict_key, classdict_cell)) {
                return false;
            }
        }
        PyObject* key = interned_text("__classcell__");
        return key != nullptr && store(key, class_cell);
    }
};

// Step 6: the class body, its frame pushed for what it calls.
bool run_class_body(const ClassBody& body) {
    // The frame's locals are the class namespace, as for any class body.
    Ref made = Ref::steal(reinterpret_cast<PyObject*>(storer_frame_new(
        class_body_code(body.cache), body.module_namespace, body.namespace_, nullptr,
        class_body_code(body.cache)->co_firstlineno)));
    if (!made) {
        return false;
    }
    PyFrameObject* frame = reinterpret_cast<PyFrameObject*>(made.get());
    storer_frame_push(frame);
    // Profile and trace functions see the frame as a Python one: its call,
    // then the calls made inside it, then its return.
    bool ok = storer_frame_report_call(frame) == 0 && body.run(frame);
    if (!ok) {
        storer_traceback_here(frame, PyFrame_GetLineNumber(frame));
    }
    ok = storer_frame_report_return(frame, !ok) == 0 && ok;
    storer_frame_pop(frame);
    return ok;
}

// The interpreter's generic tp_init, as a class with an __init__ of Python
// has it: importlib's ModuleSpec is one. nullptr if it cannot be read.
initproc generic_init_slot(const InterpreterCache& cache) {
    Ref spec_class = get_attr_named(cache.bootstrap, "ModuleSpec");
    if (!spec_class || !PyType_Check(spec_class.get())) {
        PyErr_Clear();
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(spec_class.get())->tp_init;
}

}  // namespace

bool assemble_class(const InterpreterCache& cache, PyObject* module_namespace, PyObject* class_cell) {
    // Step 1.
    PyObject* io_storer = PyDict_GetItemWithError(module_namespace, names.IOStorer);
    if (io_storer == nullptr) {
        if (!PyErr_Occurred()) {
            raise_name_error(names.IOStorer);
        }
        return false;
    }
    Ref declared = tuple_of_items(io_storer);
    Ref resolved = declared ? resolve_bases(declared.get()) : Ref();       // step 2
    Ref keywords = resolved ? Ref::steal(PyDict_New()) : Ref();            // step 3
    PyObject* winner = keywords ? select_metaclass(resolved.get()) : nullptr;  // step 4
    if (winner == nullptr) {
        return false;
    }
    Ref winner_ref = Ref::borrow(winner);
    Ref namespace_ = prepare_namespace(winner, resolved.get(), keywords.get());  // step 5
    if (!namespace_) {
        return false;
    }
    PyObject* module_name = PyDict_GetItemWithError(module_namespace, names.dunder_name);
    if (module_name == nullptr) {
        if (!PyErr_Occurred()) {
            raise_name_error(names.dunder_name);
        }
        return false;
    }
    Ref module_name_ref = Ref::borrow(module_name);
    Ref classdict_cell;
    if constexpr (annotations_deferred) {
        classdict_cell = Ref::steal(PyCell_New(namespace_.get()));
        if (!classdict_cell) {
            return false;
        }
    }
    ClassBody body{cache, namespace_.get(), module_namespace, module_name, class_cell, classdict_cell.get()};
    if (!run_class_body(body)) {  // step 6
        return false;
    }
    int differ = PyObject_RichCompareBool(resolved.get(), declared.get(), Py_NE);  // step 7
    if (differ < 0 || (differ && PyObject_SetItem(namespace_.get(), names.dunder_orig_bases, declared.get()) < 0)) {
        return false;
    }
    ternaryfunc metaclass_call = Py_TYPE(winner)->tp_call;  // step 8
    if (metaclass_call == nullptr) {
        PyErr_Format(PyExc_TypeError, "'%.200s' object is not callable", Py_TYPE(winner)->tp_name);
        return false;
    }
    Ref args = tuple_of_items(names.GcsStorer, resolved.get(), namespace_.get());
    Ref cls = args ? Ref::steal(metaclass_call(winner, args.get(), keywords.get())) : Ref();
    if (!cls) {
        if (!PyErr_Occurred()) {
            PyErr_SetString(PyExc_SystemError, "the metaclass call returned NULL without setting an exception");
        }
        return false;
    }
    // Step 9: type.__new__ took the cell from __classcell__ and filled it;
    // a metaclass that made a class without handing it on is told so, as
    // the interpreter's class statement tells it.
    if (PyType_Check(cls.get())) {
        PyObject* in_cell = PyCell_GET(class_cell);
        if (in_cell != cls.get()) {
            if (in_cell == nullptr) {
                PyErr_Format(PyExc_RuntimeError,
                             "__class__ not set defining %.200R as %.200R. Was __classcell__ propagated to type.__new__?",
                             names.GcsStorer, cls.get());
            } else {
                PyErr_Format(PyExc_TypeError, "__class__ set to %.200R defining %.200R as %.200R", in_cell,
                             names.GcsStorer, cls.get());
            }
            return false;
        }
    }
    install_init_slot(cls.get(), generic_init_slot(cache), storer_method_table);
    return PyDict_SetItem(module_namespace, names.GcsStorer, cls.get()) == 0;
}
