#include "function/method_object.hpp"

#include "function/annotate_functions.hpp"
#include "function/argument_binding.hpp"
#include "function/call_frame.hpp"
#include "function/code_objects.hpp"
#include "interpreter/recursion.hpp"
#include "interpreter/type_lookup.hpp"
#include "foundation/call.hpp"
#include "foundation/names.hpp"
#include "foundation/optimization.hpp"
#include "foundation/text_attribute.hpp"

#include <cstddef>
#include <cstring>

#include <structmember.h>

namespace {

MethodObject* as_method(PyObject* obj) { return reinterpret_cast<MethodObject*>(obj); }

int method_traverse(PyObject* self, visitproc visit, void* arg) {
    MethodObject* m = as_method(self);
    Py_VISIT(m->code);
    Py_VISIT(m->globals);
    Py_VISIT(m->builtins);
    Py_VISIT(m->module);
    Py_VISIT(m->name);
    Py_VISIT(m->qualname);
    Py_VISIT(m->doc);
    Py_VISIT(m->annotations);
    Py_VISIT(m->annotate);
    Py_VISIT(m->annotate_scope);
    Py_VISIT(m->closure);
    Py_VISIT(m->dict);
    return 0;
}

int method_clear(PyObject* self) {
    MethodObject* m = as_method(self);
    Py_CLEAR(m->globals);
    Py_CLEAR(m->builtins);
    Py_CLEAR(m->module);
    Py_CLEAR(m->doc);
    Py_CLEAR(m->annotations);
    Py_CLEAR(m->annotate);
    Py_CLEAR(m->annotate_scope);
    Py_CLEAR(m->closure);
    Py_CLEAR(m->dict);
    return 0;
}

void method_dealloc(PyObject* self) {
    MethodObject* m = as_method(self);
    PyObject_GC_UnTrack(self);
    if (m->weakreflist != nullptr) {
        PyObject_ClearWeakRefs(self);
    }
    method_clear(self);
    Py_CLEAR(m->code);
    Py_CLEAR(m->name);
    Py_CLEAR(m->qualname);
    PyObject_GC_Del(self);
}

PyObject* method_repr(PyObject* self) {
    return PyUnicode_FromFormat("<function %U at %p>", as_method(self)->qualname, self);
}

// Through an instance: a bound method; through the class (or None): itself.
PyObject* method_descr_get(PyObject* self, PyObject* obj, PyObject*) {
    if (obj == nullptr || obj == Py_None) {
        return Py_NewRef(self);
    }
    return PyMethod_New(self, obj);
}

PyObject* get_name(PyObject* self, void*) { return Py_NewRef(as_method(self)->name); }

int set_name(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(&as_method(self)->name, value, "__name__ must be set to a string object");
}

PyObject* get_qualname(PyObject* self, void*) { return Py_NewRef(as_method(self)->qualname); }

int set_qualname(PyObject* self, PyObject* value, void*) {
    return set_text_attribute(&as_method(self)->qualname, value, "__qualname__ must be set to a string object");
}

PyObject* get_code(PyObject* self, void*) {
    return Py_XNewRef(reinterpret_cast<PyObject*>(method_code_of(as_method(self))));
}

PyObject* get_none(PyObject*, void*) { Py_RETURN_NONE; }

// The method's own __annotate__, made at its first use: compiling it costs
// more than the rest of the module's load, and most processes never read
// it. False with an exception set.
bool make_pending_annotate(MethodObject* m) {
    if (m->annotate_scope == nullptr) {
        return true;
    }
    PyCodeObject* code = method_code_of(m);
    if (code == nullptr) {
        return false;
    }
    Ref annotate;
    PyObject* filename = code->co_filename;
    if (!make_annotate_function(*m->spec, filename, m->globals, m->annotate_scope, annotate)) {
        return false;
    }
    Py_XSETREF(m->annotate, annotate.release());
    Py_CLEAR(m->annotate_scope);
    return true;
}

// Where annotations are deferred, the first read runs __annotate__ in the
// VALUE format (1) and keeps the dictionary it returns; with no
// __annotate__, an empty dictionary is kept.
PyObject* get_annotations(PyObject* self, void*) {
    MethodObject* m = as_method(self);
    if (m->annotations == nullptr && m->annotations_pending) {
        m->annotations = builtin_annotations(*m->spec).release();
        if (m->annotations == nullptr) {
            return nullptr;
        }
        m->annotations_pending = false;
    }
    if (m->annotations == nullptr) {
        if (!make_pending_annotate(m)) {
            return nullptr;
        }
        if (annotations_deferred && m->annotate != nullptr && PyCallable_Check(m->annotate)) {
            Ref format = Ref::steal(PyLong_FromLong(1));
            Ref annotate = Ref::borrow(m->annotate);
            Ref result = format ? call(annotate.get(), format.get()) : Ref();
            if (!result) {
                return nullptr;
            }
            if (!PyDict_Check(result.get())) {
#if STORER_ANNOTATIONS_DEFERRED
                PyErr_Format(PyExc_TypeError, STORER_ANNOTATE_NON_DICT_FORMAT, STORER_ANNOTATE_NON_DICT_TYPE(result.get()));
#endif
                return nullptr;
            }
            Py_XSETREF(m->annotations, result.release());
        } else {
            m->annotations = PyDict_New();
            if (m->annotations == nullptr) {
                return nullptr;
            }
        }
    }
    return Py_NewRef(m->annotations);
}

int set_annotations(PyObject* self, PyObject* value, void*) {
    if (value == Py_None) {
        value = nullptr;
    }
    if (value != nullptr && !PyDict_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotations__ must be set to a dict object");
        return -1;
    }
    Py_XSETREF(as_method(self)->annotations, Py_XNewRef(value));
    as_method(self)->annotations_pending = false;
    if constexpr (annotations_deferred) {
        Py_CLEAR(as_method(self)->annotate);
        Py_CLEAR(as_method(self)->annotate_scope);
    }
    return 0;
}

#if STORER_ANNOTATIONS_DEFERRED
PyObject* get_annotate(PyObject* self, void*) {
    if (!make_pending_annotate(as_method(self))) {
        return nullptr;
    }
    PyObject* annotate = as_method(self)->annotate;
    return Py_NewRef(annotate != nullptr ? annotate : Py_None);
}

// None keeps the annotations already made; a callable drops them, to be
// made by it at the next read.
int set_annotate(PyObject* self, PyObject* value, void*) {
    MethodObject* m = as_method(self);
    if (value == nullptr) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ cannot be deleted");
        return -1;
    }
    if (value == Py_None) {
        Py_XSETREF(m->annotate, Py_NewRef(value));
        Py_CLEAR(m->annotate_scope);
        return 0;
    }
    if (!PyCallable_Check(value)) {
        PyErr_SetString(PyExc_TypeError, "__annotate__ must be callable or None");
        return -1;
    }
    Py_XSETREF(m->annotate, Py_NewRef(value));
    Py_CLEAR(m->annotate_scope);
    Py_CLEAR(m->annotations);
    return 0;
}
#endif

// __class__ reads as the interpreter's function type, so that the tests
// behind isinstance(), inspect.isfunction() and unittest.mock's autospec
// take these methods for functions as they take a Python class's; type()
// still names this type. Assignment is refused by object's own __class__
// setter, with its words for an immutable type.
PyObject* get_class(PyObject*, void*) { return Py_NewRef(reinterpret_cast<PyObject*>(&PyFunction_Type)); }

int set_class(PyObject* self, PyObject* value, void*) {
    // Through the type's lookup: from 3.12 on, the dictionary of a static
    // type of the interpreter's is not in its tp_dict slot.
    PyObject* setter = find_in_type(&PyBaseObject_Type, names.dunder_class);  // borrowed
    if (setter == nullptr || Py_TYPE(setter)->tp_descr_set == nullptr) {
        PyErr_SetString(PyExc_TypeError, "__class__ assignment only supported for mutable types or ModuleType subclasses");
        return -1;
    }
    return Py_TYPE(setter)->tp_descr_set(setter, self, value);
}

PyObject* method_reduce(PyObject* self, PyObject*) {
    // Pickled by reference, as the interpreter pickles functions.
    return Py_NewRef(as_method(self)->qualname);
}

PyGetSetDef method_getset[] = {
    {"__class__", get_class, set_class, nullptr, nullptr},
    {"__code__", get_code, nullptr, nullptr, nullptr},
    {"__defaults__", get_none, nullptr, nullptr, nullptr},
    {"__kwdefaults__", get_none, nullptr, nullptr, nullptr},
    {"__annotations__", get_annotations, set_annotations, nullptr, nullptr},
#if STORER_ANNOTATIONS_DEFERRED
    {"__annotate__", get_annotate, set_annotate, nullptr, nullptr},
#endif
    {"__dict__", PyObject_GenericGetDict, PyObject_GenericSetDict, nullptr, nullptr},
    {"__name__", get_name, set_name, nullptr, nullptr},
    {"__qualname__", get_qualname, set_qualname, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMemberDef method_members[] = {
    {"__closure__", T_OBJECT, offsetof(MethodObject, closure), READONLY, nullptr},
    {"__doc__", T_OBJECT, offsetof(MethodObject, doc), 0, nullptr},
    {"__globals__", T_OBJECT, offsetof(MethodObject, globals), READONLY, nullptr},
    {"__module__", T_OBJECT, offsetof(MethodObject, module), 0, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

PyMethodDef method_methods[] = {
    {"__reduce__", method_reduce, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyTypeObject MethodObject_Type = {
    PyVarObject_HEAD_INIT(&PyType_Type, 0)
    "function",                     // tp_name: the interpreter's function type's name
    sizeof(MethodObject),           // tp_basicsize
};

int ready_method_type() {
    PyTypeObject* t = &MethodObject_Type;
    if (t->tp_flags & Py_TPFLAGS_READY) {
        return 0;
    }
    t->tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC | Py_TPFLAGS_HAVE_VECTORCALL
                  | Py_TPFLAGS_METHOD_DESCRIPTOR | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION;
    t->tp_doc = nullptr;
    t->tp_dealloc = method_dealloc;
    t->tp_vectorcall_offset = offsetof(MethodObject, vectorcall);
    t->tp_call = PyVectorcall_Call;
    t->tp_repr = method_repr;
    // Attribute access is object's, inherited as a function's is: the type's
    // own dictionary then holds no __getattribute__, __setattr__ or
    // __delattr__ of its own, as the function type's does not.
    t->tp_traverse = method_traverse;
    t->tp_clear = method_clear;
    t->tp_weaklistoffset = offsetof(MethodObject, weakreflist);
    t->tp_dictoffset = offsetof(MethodObject, dict);
    t->tp_descr_get = method_descr_get;
    t->tp_getset = method_getset;
    t->tp_members = method_members;
    t->tp_methods = method_methods;
    return PyType_Ready(t);
}

namespace {

// The builtins a function defined in `globals` runs with: its
// __builtins__ entry (a module's namespace, or a mapping), else the
// interpreter's.
Ref builtins_of(PyObject* globals) {
    PyObject* entry = PyDict_GetItemWithError(globals, names.dunder_builtins);  // borrowed
    if (entry == nullptr) {
        if (PyErr_Occurred()) {
            return Ref();
        }
        return Ref::borrow(PyEval_GetBuiltins());
    }
    if (PyModule_Check(entry)) {
        return Ref::borrow(PyModule_GetDict(entry));
    }
    return Ref::borrow(entry);
}

// "GcsStorer." + `name`, a name of the table's: for an ASCII one (all of
// them), both copied into a new compact text, where the general
// concatenation would look at both texts' kinds first.
PyObject* qualified_name(PyObject* name) {
    static constexpr char class_prefix[] = "GcsStorer.";
    constexpr size_t prefix_length = sizeof(class_prefix) - 1;
    if (!PyUnicode_IS_ASCII(name)) {
        return PyUnicode_FromFormat("%s%U", class_prefix, name);
    }
    Py_ssize_t name_length = PyUnicode_GET_LENGTH(name);
    PyObject* qualname = PyUnicode_New(static_cast<Py_ssize_t>(prefix_length) + name_length, 127);
    if (qualname != nullptr) {
        auto* data = static_cast<char*>(PyUnicode_DATA(qualname));
        std::memcpy(data, class_prefix, prefix_length);
        std::memcpy(data + prefix_length, PyUnicode_DATA(name), static_cast<size_t>(name_length));
    }
    return qualname;
}

// The builtin type an annotation of the table names ("str", "bytes",
// "bool" or "int"), borrowed.
PyObject* annotation_type_named(const char* name) {
    if (storer_same_text(name, "str")) return reinterpret_cast<PyObject*>(&PyUnicode_Type);
    if (storer_same_text(name, "bytes")) return reinterpret_cast<PyObject*>(&PyBytes_Type);
    if (storer_same_text(name, "bool")) return reinterpret_cast<PyObject*>(&PyBool_Type);
    return reinterpret_cast<PyObject*>(&PyLong_Type);
}

}  // namespace

Ref builtin_annotations(const MethodSpec& spec) {
    Ref annotations = Ref::steal(PyDict_New());
    if (!annotations) {
        return Ref();
    }
    for (const Annotation& entry : spec.annotations) {
        PyObject* parameter = interned_text(entry.name);
        if (parameter == nullptr
            || PyDict_SetItem(annotations.get(), parameter, annotation_type_named(entry.type_name)) < 0) {
            return Ref();
        }
    }
    return annotations;
}

Ref make_method(const MethodSpec& spec, vectorcallfunc call, PyObject* globals, PyObject* module_name,
                PyObject* annotations, bool annotations_pending, PyObject* annotate_scope, PyObject* closure) {
    MethodObject* m = PyObject_GC_New(MethodObject, &MethodObject_Type);
    if (m == nullptr) {
        return Ref();
    }
    m->vectorcall = call;
    m->spec = &spec;
    m->code = nullptr;
    m->globals = Py_NewRef(globals);
    m->builtins = builtins_of(globals).release();
    m->module = Py_NewRef(module_name);
    m->name = Py_XNewRef(interned_text(spec.name));
    m->qualname = m->name != nullptr ? qualified_name(m->name) : nullptr;
    m->doc = spec.doc != nullptr && !docstrings_removed() ? PyUnicode_FromString(spec.doc) : Py_NewRef(Py_None);
    m->annotations = Py_XNewRef(annotations);
    m->annotations_pending = annotations == nullptr && annotations_pending;
    m->annotate = nullptr;
    m->annotate_scope = annotations_deferred && !spec.annotations.empty() ? Py_XNewRef(annotate_scope) : nullptr;
    m->closure = Py_XNewRef(closure);
    m->dict = nullptr;
    m->weakreflist = nullptr;
    Ref method = Ref::steal(reinterpret_cast<PyObject*>(m));
    PyObject_GC_Track(m);
    if (m->builtins == nullptr || m->name == nullptr || m->qualname == nullptr || m->doc == nullptr) {
        return Ref();
    }
    return method;
}

PyCodeObject* first_code_of(MethodObject* method) {
    InterpreterCache* cache = interpreter_cache();
    PyCodeObject* code = cache != nullptr ? first_method_code(*cache, *method->spec) : nullptr;
    if (code == nullptr) {
        return nullptr;
    }
    // The interpreter's own one, which a call run while it was made may
    // have taken already.
    if (method->code == nullptr) {
        method->code = Py_NewRef(reinterpret_cast<PyObject*>(code));
    }
    return reinterpret_cast<PyCodeObject*>(method->code);
}
