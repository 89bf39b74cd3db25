/* The interpreter's own view of its headers, from the first include on:
   part of what the internal headers declare differs from the public
   declarations. */
#define Py_BUILD_CORE 1
#include "interpreter/attribute_cache.h"

#if STORER_USE_ATTRIBUTE_CACHE
#include "internal/pycore_dict.h"
#include "internal/pycore_object.h"
#include "internal/pycore_pystate.h"
#endif
#undef Py_BUILD_CORE

#include <stddef.h>

#if STORER_USE_ATTRIBUTE_CACHE

/* The mirrors of the header, against the interpreter's own. */
_Static_assert(offsetof(PyDictKeysObject, dk_nentries) == STORER_KEYS_ENTRIES_OFFSET
                   && sizeof(((PyDictKeysObject *)0)->dk_nentries) == sizeof(Py_ssize_t),
               "a keys object's entry count");
#if STORER_DICT_HAS_VERSION
_Static_assert(offsetof(PyDictObject, ma_version_tag) == STORER_DICT_VERSION_OFFSET
                   && sizeof(((PyDictObject *)0)->ma_version_tag) == sizeof(uint64_t),
               "a dictionary's version");
#endif
#if !STORER_INSTANCE_VALUES_TAGGED
_Static_assert(MANAGED_DICT_OFFSET == STORER_MANAGED_DICT_WORD * (int)sizeof(PyObject *),
               "the managed dictionary's word");
#endif
#if STORER_INSTANCE_VALUES_BEFORE_OBJECT
_Static_assert(MANAGED_DICT_OFFSET - (int)sizeof(PyObject *) == STORER_VALUES_WORD * (int)sizeof(PyObject *),
               "the values pointer's word");
#endif
#if STORER_INSTANCE_VALUES_INLINE
_Static_assert(offsetof(PyDictValues, valid) == STORER_VALUES_VALID_OFFSET
                   && offsetof(PyDictValues, values) == STORER_VALUES_ARRAY_OFFSET,
               "the inline values' flag and array");
#else
_Static_assert(offsetof(PyDictValues, values) == 0, "the values' array");
#endif

const size_t storer_interpreter_id_offset = offsetof(PyInterpreterState, id);
_Static_assert(sizeof(((PyInterpreterState *)0)->id) == sizeof(int64_t), "an interpreter's ID");

/* ---------------------------------------------------------------- layouts */

/* Types whose instances keep their attributes as values beside the
   object, indexed by the type's shared keys, until they move into a
   dictionary of their own. */
static int has_inline_values(PyTypeObject *type)
{
    return PyType_HasFeature(type, STORER_INLINE_VALUES_TYPE_FLAG) && PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE);
}

/* Types whose instances have no attributes of their own at all. */
static int has_no_dict(PyTypeObject *type)
{
    return type->tp_dictoffset == 0 && !PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT);
}

/* The interpreter's own reads of what storer_instance_values() and
   storer_instance_dict() read, for the check at load. */
static PyDictValues *interpreter_values(PyObject *obj)
{
#if STORER_INSTANCE_VALUES_INLINE
    PyDictValues *values = _PyObject_InlineValues(obj);
    return values->valid ? values : NULL;
#elif STORER_INSTANCE_VALUES_TAGGED
    PyDictOrValues dorv = *_PyObject_DictOrValuesPointer(obj);
    return _PyDictOrValues_IsValues(dorv) ? _PyDictOrValues_GetValues(dorv) : NULL;
#else
    return *_PyObject_ValuesPointer(obj);
#endif
}

static PyDictObject *interpreter_dict(PyObject *obj)
{
#if STORER_INSTANCE_VALUES_INLINE
    if (PyType_HasFeature(Py_TYPE(obj), STORER_INLINE_VALUES_TYPE_FLAG) && _PyObject_InlineValues(obj)->valid) {
        return NULL;
    }
    return _PyObject_GetManagedDict(obj);
#elif STORER_INSTANCE_VALUES_TAGGED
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

/* A class attribute that obj.name gives as it is, whose type can never
   gain a __get__: a builtin function or a bound method of a C object (a
   class's `rm = os.remove`), which obj.name(...) calls without obj. */
static int plain_class_attribute(PyObject *found)
{
    return found != NULL && Py_TYPE(found)->tp_descr_get == NULL
        && PyType_HasFeature(Py_TYPE(found), Py_TPFLAGS_IMMUTABLETYPE);
}

/* Whether a method's lookup may keep the class attribute `found` in a
   cache of kind `method_kind`: a method called with the object in front
   keeps that kind, a class attribute that is no descriptor the kind with
   STORER_CACHE_CALLED_AS_IT_IS. */
static int keeps_type_attribute(storer_attribute_cache *cache, int method_kind, PyObject *found)
{
    if (unbound_method(found)) {
        cache->kind = method_kind;
    } else if (plain_class_attribute(found)) {
        cache->kind = method_kind | STORER_CACHE_CALLED_AS_IT_IS;
    } else {
        return 0;
    }
    cache->object = found;
    return 1;
}

#ifndef Py_GIL_DISABLED
/* An object whose attributes are values beside it. */
static int fill_from_values(storer_attribute_cache *cache, PyObject *obj, PyObject **values, PyObject *name,
                            int for_method, PyObject *found)
{
    PyDictKeysObject *keys = shared_keys(Py_TYPE(obj));
    if (keys == NULL || keys->dk_kind != DICT_KEYS_SPLIT) {
        return 0;
    }
    Py_ssize_t entry = entry_of(keys, name);
    if (entry >= 0 && values[entry] != NULL && hidden_by_instance(found)) {
        cache->kind = STORER_CACHE_INSTANCE_VALUE;
        cache->index = entry;
    } else if (entry == -1 && for_method && keeps_type_attribute(cache, STORER_CACHE_TYPE_METHOD, found)) {
        cache->holder_state = (uint64_t)keys->dk_nentries;
    } else {
        return 0;
    }
    cache->holder = keys;
    return 1;
}

/* An object whose attributes are in a dictionary of its own, an exact
   dictionary with only texts for keys (so that looking the name up runs
   no code). */
#if !STORER_DICT_HAS_VERSION
uint64_t storer_watched_dicts_epoch = 1;

/* One watcher, of the one interpreter that made it (the module loads in
   the main interpreter only where dictionaries have no version). */
static int dict_watcher = -1;
static PyInterpreterState *watcher_interpreter;

static int on_watched_dict(PyDict_WatchEvent event, PyObject *dict, PyObject *key, PyObject *new_value)
{
    (void)event;
    (void)dict;
    (void)key;
    (void)new_value;
    storer_watched_dicts_epoch++;
    return 0;
}

/* 1 once `dict` is watched; 0 when it cannot be (no watcher left, another
   interpreter's), the error cleared. */
static int watched(PyDictObject *dict)
{
    PyInterpreterState *interp = PyInterpreterState_Get();
    if (dict_watcher < 0) {
        int id = PyDict_AddWatcher(on_watched_dict);
        if (id < 0) {
            PyErr_Clear();
            return 0;
        }
        dict_watcher = id;
        watcher_interpreter = interp;
    }
    if (interp != watcher_interpreter) {
        return 0;
    }
    if (PyDict_Watch(dict_watcher, (PyObject *)dict) < 0) {
        PyErr_Clear();
        return 0;
    }
    return 1;
}
#endif

void storer_attribute_cache_interpreter_ending(PyInterpreterState *interp)
{
#if !STORER_DICT_HAS_VERSION
    if (dict_watcher >= 0 && interp == watcher_interpreter) {
        if (PyDict_ClearWatcher(dict_watcher) < 0) {
            PyErr_Clear();
        }
        dict_watcher = -1;
        watcher_interpreter = NULL;
        storer_watched_dicts_epoch++;
    }
#else
    (void)interp;
#endif
}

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
        cache->kind = STORER_CACHE_DICT_VALUE;
        cache->object = value;
    } else if (value != NULL || !for_method || !keeps_type_attribute(cache, STORER_CACHE_DICT_TYPE_METHOD, found)) {
        return 0;
    }
#if !STORER_DICT_HAS_VERSION
    if (!watched(dict)) {
        return 0;
    }
#endif
    cache->holder = dict;
    cache->holder_state = storer_dict_version((PyObject *)dict);
    return 1;
}

static int fill_for_type(storer_attribute_cache *cache, PyObject *obj, PyObject *name, int for_method,
                         PyObject *found)
{
    PyTypeObject *type = Py_TYPE(obj);
    if (has_no_dict(type)) {
        return for_method && keeps_type_attribute(cache, STORER_CACHE_TYPE_METHOD_NO_DICT, found);
    }
    if (!PyType_HasFeature(type, Py_TPFLAGS_MANAGED_DICT) || !PyType_HasFeature(type, Py_TPFLAGS_HEAPTYPE)) {
        return 0;
    }
    PyObject **values = has_inline_values(type) ? storer_instance_values(obj) : NULL;
    if (values != NULL) {
        return fill_from_values(cache, obj, values, name, for_method, found);
    }
    PyDictObject *dict = (PyDictObject *)storer_instance_dict(obj);
    return dict != NULL && fill_from_dict(cache, dict, name, for_method, found);
}
#endif

void storer_attribute_cache_fill(storer_attribute_cache *cache, PyObject *obj, PyObject *name, int for_method,
                                 PyInterpreterState *interpreter)
{
    cache->kind = STORER_CACHE_EMPTY;
    cache->type = NULL;
#ifndef Py_GIL_DISABLED
    PyTypeObject *type = Py_TYPE(obj);
    if (interpreter == NULL || !PyUnicode_CheckExact(name) || type->tp_getattro != PyObject_GenericGetAttr) {
        return;
    }
    PyObject *found = _PyType_Lookup(type, name); /* borrowed; gives the type a version if it can have one */
    if (!storer_type_version_valid(type)) {
        return;
    }
    if (!fill_for_type(cache, obj, name, for_method, found)) {
        cache->kind = STORER_CACHE_EMPTY;
        return;
    }
    cache->type = type;
    cache->version = type->tp_version_tag;
    cache->interpreter_id = storer_interpreter_id(interpreter);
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

/* The header's reads of the object's values and dictionary are the
   interpreter's own. */
static int same_reads(PyObject *obj)
{
    PyDictValues *values = interpreter_values(obj);
    return (PyObject **)storer_instance_values(obj) == (values != NULL ? values->values : NULL)
        && storer_instance_dict(obj) == (PyObject *)interpreter_dict(obj);
}

/* A probe instance of a class of the interpreter's own making: its values
   read through the cache must be what the generic lookup reads, before and
   after the attributes move into a dictionary. 1 when they are, 0 when
   the cache does not apply to the probe's class at all (nothing was
   compared), -1 with an exception set. */
static int probe_instance(PyObject *probe, PyObject *name, PyObject *expected)
{
    if (!same_reads(probe)) {
        return layout_mismatch();
    }
    storer_attribute_cache cache = {0};
    PyInterpreterState *interpreter = PyInterpreterState_Get();
    storer_attribute_cache_fill(&cache, probe, name, 0, interpreter);
#if !defined(Py_GIL_DISABLED)
    if (cache.kind == STORER_CACHE_EMPTY) {
        return 0;
    }
#endif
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
    /* A key that is no text turns the dictionary into one of its own
       table, whatever the version, and leaves the class's shared keys as
       they were. */
    int stored = PyDict_SetItem(dict, Py_None, Py_None);
    Py_DECREF(dict);
    if (stored < 0) {
        return -1;
    }
    if (!same_reads(probe)) {
        return layout_mismatch();
    }
    read = storer_cached_attribute(&cache, probe, interpreter);
    Py_XDECREF(read);
    if (read != NULL && read != expected) {
        return layout_mismatch();
    }
    return 1;
}

/* An interned text, made by the functions the module imports anyway. */
static PyObject *interned(const char *name)
{
    PyObject *text = PyUnicode_FromString(name);
    if (text != NULL) {
        PyUnicode_InternInPlace(&text);
    }
    return text;
}

/* A bare instance of `type` (object.__new__(type): no __init__ runs) with
   the attributes `name`, then `second`, the second one False; probed. */
static int probe_bare_instance(PyTypeObject *type, PyObject *first, PyObject *second)
{
    if (!has_inline_values(type)) {
        return 0;
    }
    PyObject *no_arguments = PyTuple_New(0);
    PyObject *probe = no_arguments != NULL ? PyBaseObject_Type.tp_new(type, no_arguments, NULL) : NULL;
    Py_XDECREF(no_arguments);
    int status = -1;
    if (probe != NULL && PyObject_GenericSetAttr(probe, first, Py_True) == 0
        && PyObject_GenericSetAttr(probe, second, Py_False) == 0) {
        status = probe_instance(probe, second, Py_False);
    }
    Py_XDECREF(probe);
    return status;
}

/* The import system's ModuleSpec, a class statement's class that every
   import has made instances of: probed on attributes its instances all
   have, so that its shared keys stay as they are. 1 when probed, 0 when
   it is not there or not a plain class, -1 with an exception set. */
static int probe_module_spec(void)
{
    /* Read from sys.modules itself: the import system's own module is
       never still initializing, so the wait of PyImport_GetModule for a
       module being imported would only probe its spec. */
    PyObject *bootstrap_name = PyUnicode_FromString("_frozen_importlib");
    PyObject *bootstrap =
        bootstrap_name != NULL ? Py_XNewRef(PyDict_GetItemWithError(PyImport_GetModuleDict(), bootstrap_name)) : NULL;
    Py_XDECREF(bootstrap_name);
    if (bootstrap == NULL) {
        return PyErr_Occurred() ? -1 : 0;
    }
    PyObject *spec_name = PyUnicode_FromString("ModuleSpec");
    PyObject *spec_class = spec_name != NULL ? PyObject_GetAttr(bootstrap, spec_name) : NULL;
    Py_XDECREF(spec_name);
    Py_DECREF(bootstrap);
    if (spec_class == NULL) {
        PyErr_Clear();
        return 0;
    }
    PyObject *first = interned("name");
    PyObject *second = interned("origin");
    int status = -1;
    if (first != NULL && second != NULL) {
        status = PyType_CheckExact(spec_class) && Py_TYPE(spec_class) == &PyType_Type
                         && ((PyTypeObject *)spec_class)->tp_getattro == PyObject_GenericGetAttr
                         && ((PyTypeObject *)spec_class)->tp_setattro == PyObject_GenericSetAttr
                     ? probe_bare_instance((PyTypeObject *)spec_class, first, second)
                     : 0;
    }
    Py_XDECREF(first);
    Py_XDECREF(second);
    Py_DECREF(spec_class);
    return status;
}

/* A class of its own, made by type() as a class statement would: for when
   the import system's class cannot be probed. */
static int probe_own_class(void)
{
    PyObject *bases = PyTuple_New(1);
    if (bases != NULL) {
        PyTuple_SET_ITEM(bases, 0, Py_NewRef((PyObject *)&PyBaseObject_Type));
    }
    PyObject *arguments[3] = {PyUnicode_FromString("probe"), bases, PyDict_New()};
    PyObject *type = arguments[0] != NULL && arguments[1] != NULL && arguments[2] != NULL
                         ? PyObject_Vectorcall((PyObject *)&PyType_Type, arguments, 3, NULL)
                         : NULL;
    for (int i = 0; i < 3; ++i) {
        Py_XDECREF(arguments[i]);
    }
    PyObject *first = interned("first");
    PyObject *second = interned("second");
    int status = -1;
    if (type != NULL && first != NULL && second != NULL) {
        status = probe_bare_instance((PyTypeObject *)type, first, second);
        if (status == 0) {
            status = layout_mismatch();
        }
    }
    Py_XDECREF(first);
    Py_XDECREF(second);
    Py_XDECREF(type);
    return status;
}

int storer_attribute_cache_check(void)
{
    if (storer_interpreter_id(PyInterpreterState_Get()) != PyInterpreterState_GetID(PyInterpreterState_Get())) {
        return layout_mismatch();
    }
    int status = probe_module_spec();
    if (status == 0) {
        status = probe_own_class();
    }
    return status < 0 ? -1 : 0;
}

#else
void storer_attribute_cache_fill(storer_attribute_cache *cache, PyObject *obj, PyObject *name, int for_method,
                                 PyInterpreterState *interpreter)
{
    (void)obj;
    (void)name;
    (void)for_method;
    (void)interpreter;
    cache->kind = 0; /* empty */
    cache->type = NULL;
}

/* Nothing of the instance layout is read. */
int storer_attribute_cache_check(void) { return 0; }

void storer_attribute_cache_interpreter_ending(PyInterpreterState *interp) { (void)interp; }
#endif
