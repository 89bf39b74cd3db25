/* The interpreter's own view of its headers, from the first include on:
   part of what the internal headers declare differs from the public
   declarations. */
#define Py_BUILD_CORE 1
#include "interpreter/attribute_cache.h"

#include "internal/pycore_dict.h"
#include "internal/pycore_object.h"
#include "internal/pycore_pystate.h"
#undef Py_BUILD_CORE

/* What a cache found, and what its guards read beyond the type's version. */
enum {
    EMPTY,
    INSTANCE_VALUE,      /* the instance's attribute, a value beside it: its slot */
    TYPE_METHOD,         /* a method of the type, the instance's values without the name:
                            the shared keys, unchanged */
    DICT_VALUE,          /* the instance's attribute in its dictionary: the dictionary, unchanged */
    DICT_TYPE_METHOD,    /* a method of the type, the dictionary without the name: the
                            dictionary, unchanged */
    TYPE_METHOD_NO_DICT, /* a method of a type whose instances have no attributes: nothing */
};

/* ---------------------------------------------------------------- layouts */

/* Types whose instances keep their attributes as values beside the
   object, indexed by the type's shared keys, until they move into a
   dictionary of their own. */
static int has_inline_values(PyTypeObject *type)
{
#if PY_VERSION_HEX >= 0x030D0000
    return PyType_HasFeature(type, Py_TPFLAGS_INLINE_VALUES) && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
#else
    return PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
#endif
}

/* Types whose instances have no attributes of their own at all. */
static int has_no_dict(PyTypeObject *type)
{
    return type->tp_dictoffset == 0 && !PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT);
}

/* The object's values, or NULL once its attributes have moved into a
   dictionary of their own. Its type has inline values. */
static inline PyDictValues *valid_values(PyObject *obj)
{
#if PY_VERSION_HEX >= 0x030D0000
    PyDictValues *values = _PyObject_InlineValues(obj);
    return values->valid ? values : NULL;
#elif PY_VERSION_HEX >= 0x030C0000
    PyDictOrValues dorv = *_PyObject_DictOrValuesPointer(obj);
    return _PyDictOrValues_IsValues(dorv) ? _PyDictOrValues_GetValues(dorv) : NULL;
#else
    return *_PyObject_ValuesPointer(obj);
#endif
}

/* The dictionary that holds all of the object's attributes, or NULL while
   they are values beside it or there is none yet. Its type has a managed
   dictionary. */
static inline PyDictObject *attribute_dict(PyObject *obj)
{
#if PY_VERSION_HEX >= 0x030D0000
    if (PyType_HasFeature(Py_TYPE(obj), Py_TPFLAGS_INLINE_VALUES) && _PyObject_InlineValues(obj)->valid) {
        return NULL;
    }
    return _PyObject_GetManagedDict(obj);
#elif PY_VERSION_HEX >= 0x030C0000
    PyDictOrValues dorv = *_PyObject_DictOrValuesPointer(obj);
    return _PyDictOrValues_IsValues(dorv) ? NULL : (PyDictObject *)_PyDictOrValues_GetDict(dorv);
#else
    return *_PyObject_ValuesPointer(obj) != NULL ? NULL : (PyDictObject *)*_PyObject_ManagedDictPointer(obj);
#endif
}

static inline PyDictKeysObject *shared_keys(PyTypeObject *type)
{
    return ((PyHeapTypeObject *)type)->ht_cached_keys;
}

/* The entry of the shared keys equal to `name`, -1 when none is; -2 when
   a key is not an exact text, which only a comparison that may run code
   could decide. Shared keys only grow, and never reorder. */
static Py_ssize_t entry_of(PyDictKeysObject *keys, PyObject *name)
{
    PyDictUnicodeEntry *entries = DK_UNICODE_ENTRIES(keys);
    for (Py_ssize_t i = 0; i < keys->dk_nentries; i++) {
        PyObject *key = entries[i].me_key;
        if (key == name) {
            return i;
        }
        if (key == NULL) {
            continue;
        }
        if (!PyUnicode_CheckExact(key)) {
            return -2;
        }
        if (PyUnicode_Compare(key, name) == 0) {
            return i;
        }
    }
    return -1;
}

/* ---------------------------------------------------------------- guards */

/* A version tag stands for the type's current state: 3.11 and 3.12 flag
   it; 3.13 no longer uses the flag, and a tag of 0 means none. */
static int has_valid_version(PyTypeObject *type)
{
#if PY_VERSION_HEX >= 0x030D0000
    return type->tp_version_tag != 0;
#else
    return PyType_HasFeature(type, Py_TPFLAGS_VALID_VERSION_TAG) && type->tp_version_tag != 0;
#endif
}

static inline int same_type_version(const storer_attribute_cache *cache, PyTypeObject *type,
                                    PyInterpreterState *interpreter)
{
    return type == cache->type && type->tp_version_tag == cache->version && interpreter == cache->interpreter;
}

static inline int same_dict(const storer_attribute_cache *cache, PyObject *obj)
{
    PyDictObject *dict = attribute_dict(obj);
    return dict == cache->holder && dict != NULL && dict->ma_version_tag == cache->holder_state;
}

/* The instance's attribute, found where the cache says; NULL if it is not
   there. */
static inline PyObject *instance_attribute(const storer_attribute_cache *cache, PyObject *obj)
{
    if (cache->kind == DICT_VALUE) {
        return same_dict(cache, obj) ? Py_NewRef(cache->object) : NULL;
    }
    if (cache->kind != INSTANCE_VALUE) {
        return NULL;
    }
    PyDictValues *values = valid_values(obj);
    if (values == NULL) {
        return NULL;
    }
    PyObject *value = values->values[cache->index];
    return value == NULL ? NULL : Py_NewRef(value);
}

PyObject *storer_cached_attribute(storer_attribute_cache *cache, PyObject *obj, PyInterpreterState *interpreter)
{
    if (!same_type_version(cache, Py_TYPE(obj), interpreter)) {
        return NULL;
    }
    return instance_attribute(cache, obj);
}

/* That the instance still has no attribute of the method's name. */
static inline int method_not_hidden(const storer_attribute_cache *cache, PyObject *obj)
{
    switch (cache->kind) {
    case TYPE_METHOD: {
        PyDictKeysObject *keys = shared_keys(Py_TYPE(obj));
        return valid_values(obj) != NULL && keys == cache->holder && (uint64_t)keys->dk_nentries == cache->holder_state;
    }
    case DICT_TYPE_METHOD:
        return same_dict(cache, obj);
    case TYPE_METHOD_NO_DICT:
        return 1;
    default:
        return 0;
    }
}

PyObject *storer_cached_method(storer_attribute_cache *cache, PyObject *obj, int *unbound,
                               PyInterpreterState *interpreter)
{
    if (!same_type_version(cache, Py_TYPE(obj), interpreter)) {
        return NULL;
    }
    if (method_not_hidden(cache, obj)) {
        *unbound = 1;
        return Py_NewRef(cache->object);
    }
    *unbound = 0;
    return instance_attribute(cache, obj);
}

/* ---------------------------------------------------------------- filling */

/* A class attribute that the instance's own attribute of the same name
   hides, now and for as long as the type's version stands: none, or one
   whose type can never gain a __set__. */
static int hidden_by_instance(PyObject *found)
{
    return found == NULL
        || (PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_IMMUTABLETYPE) && Py_TYPE(found)->tp_descr_set == NULL);
}

/* A method the interpreter calls with the object in front, whose type can
   never lose that property. */
static int unbound_method(PyObject *found)
{
    return found != NULL && PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_METHOD_DESCRIPTOR)
        && PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_IMMUTABLETYPE);
}

#ifndef Py_GIL_DISABLED
/* An object whose attributes are values beside it. */
static int fill_from_values(storer_attribute_cache *cache, PyObject *obj, PyDictValues *values, PyObject *name,
                            int for_method, PyObject *found)
{
    PyDictKeysObject *keys = shared_keys(Py_TYPE(obj));
    if (keys == NULL || keys->dk_kind != DICT_KEYS_SPLIT) {
        return 0;
    }
    Py_ssize_t entry = entry_of(keys, name);
    if (entry >= 0 && values->values[entry] != NULL && hidden_by_instance(found)) {
        cache->kind = INSTANCE_VALUE;
        cache->index = entry;
    } else if (entry == -1 && for_method && unbound_method(found)) {
        cache->kind = TYPE_METHOD;
        cache->holder_state = (uint64_t)keys->dk_nentries;
        cache->object = found;
    } else {
        return 0;
    }
    cache->holder = keys;
    return 1;
}

/* An object whose attributes are in a dictionary of its own, an exact
   dictionary with only texts for keys (so that looking the name up runs
   no code). */
static int fill_from_dict(storer_attribute_cache *cache, PyDictObject *dict, PyObject *name, int for_method,
                          PyObject *found)
{
    if (!PyDict_CheckExact(dict) || !DK_IS_UNICODE(dict->ma_keys)) {
        return 0;
    }
    PyObject *value = PyDict_GetItemWithError((PyObject *)dict, name); /* borrowed */
    if (value == NULL && PyErr_Occurred()) {
        PyErr_Clear();
        return 0;
    }
    if (value != NULL && hidden_by_instance(found)) {
        cache->kind = DICT_VALUE;
        cache->object = value;
    } else if (value == NULL && for_method && unbound_method(found)) {
        cache->kind = DICT_TYPE_METHOD;
        cache->object = found;
    } else {
        return 0;
    }
    cache->holder = dict;
    cache->holder_state = dict->ma_version_tag;
    return 1;
}

static int fill_for_type(storer_attribute_cache *cache, PyObject *obj, PyObject *name, int for_method,
                         PyObject *found)
{
    PyTypeObject *type = Py_TYPE(obj);
    if (has_no_dict(type)) {
        if (!for_method || !unbound_method(found)) {
            return 0;
        }
        cache->kind = TYPE_METHOD_NO_DICT;
        cache->object = found;
        return 1;
    }
    if (!PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
        return 0;
    }
    PyDictValues *values = has_inline_values(type) ? valid_values(obj) : NULL;
    if (values != NULL) {
        return fill_from_values(cache, obj, values, name, for_method, found);
    }
    PyDictObject *dict = attribute_dict(obj);
    return dict != NULL && fill_from_dict(cache, dict, name, for_method, found);
}
#endif

void storer_attribute_cache_fill(storer_attribute_cache *cache, PyObject *obj, PyObject *name, int for_method,
                                 PyInterpreterState *interpreter)
{
    cache->kind = EMPTY;
    cache->type = NULL;
#ifndef Py_GIL_DISABLED
    PyTypeObject *type = Py_TYPE(obj);
    if (interpreter == NULL || !PyUnicode_CheckExact(name) || type->tp_getattro != PyObject_GenericGetAttr) {
        return;
    }
    PyObject *found = _PyType_Lookup(type, name); /* borrowed; gives the type a version if it can have one */
    if (!has_valid_version(type)) {
        return;
    }
    if (!fill_for_type(cache, obj, name, for_method, found)) {
        cache->kind = EMPTY;
        return;
    }
    cache->type = type;
    cache->version = type->tp_version_tag;
    cache->interpreter = interpreter;
#else
    (void)interpreter;
    (void)obj;
    (void)name;
    (void)for_method;
#endif
}

/* ---------------------------------------------------------------- check */

static int layout_mismatch(void)
{
    PyErr_SetString(PyExc_SystemError,
                    "storer: the interpreter's instance-attribute layout is not the one this module was built for");
    return -1;
}

/* A probe class of the interpreter's own making: its instances' values
   read through the cache must be what the generic lookup reads, before and
   after the attributes move into a dictionary. */
static int probe_instance(PyObject *probe, PyObject *name, PyObject *expected)
{
    storer_attribute_cache cache = {0};
    PyInterpreterState *interpreter = PyInterpreterState_Get();
    storer_attribute_cache_fill(&cache, probe, name, 0, interpreter);
    PyObject *read = storer_cached_attribute(&cache, probe, interpreter);
    Py_XDECREF(read);
#if !defined(Py_GIL_DISABLED)
    if (read != expected) {
        return layout_mismatch();
    }
#endif
    PyObject *dict = PyObject_GenericGetDict(probe, NULL);
    if (dict == NULL) {
        return -1;
    }
    int stored = PyDict_SetItemString(dict, "later", Py_None);
    Py_DECREF(dict);
    if (stored < 0) {
        return -1;
    }
    read = storer_cached_attribute(&cache, probe, interpreter);
    Py_XDECREF(read);
    if (read != NULL && read != expected) {
        return layout_mismatch();
    }
    return 0;
}

int storer_attribute_cache_check(void)
{
    PyObject *type = PyObject_CallFunction((PyObject *)&PyType_Type, "s(O){}", "probe", &PyBaseObject_Type);
    PyObject *probe = type != NULL ? PyObject_CallNoArgs(type) : NULL;
    PyObject *name = PyUnicode_InternFromString("second");
    int status = -1;
    if (probe != NULL && name != NULL) {
        if (!has_inline_values(Py_TYPE(probe))) {
            status = layout_mismatch();
        } else if (PyObject_SetAttrString(probe, "first", Py_True) == 0
                   && PyObject_SetAttr(probe, name, Py_False) == 0) {
            status = probe_instance(probe, name, Py_False);
        }
    }
    Py_XDECREF(name);
    Py_XDECREF(probe);
    Py_XDECREF(type);
    return status;
}
