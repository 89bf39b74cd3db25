/*
 * Fills the shared `names` object with interned Python strings, driven by a table that pairs a
 * member with its text. init_names walks the table and stores a string in each slot that is still
 * null, so it has to succeed before other code relies on a member. As a global, `names` is zeroed
 * before the first call, which is what lets null mean "not made yet".
 */
#include "outside/names.hpp"

Names names;

namespace {

// A pointer to member picks a field of Names without needing an object, so the table can be a
// compile-time constant and be applied to `names` at run time.
struct Entry {
    PyObject* Names::*slot;
    const char* text;
};

// Member and text are matched only by this pairing, and they differ where the text cannot serve as
// a C++ identifier: default_ holds "default" and slash holds "/". A member added to Names without
// a row here is not filled by init_names.
constexpr Entry entries[] = {
    {&Names::fs, "fs"},
    {&Names::open, "open"},
    {&Names::exists, "exists"},
    {&Names::rm, "rm"},
    {&Names::walk, "walk"},
    {&Names::info, "info"},
    {&Names::get, "get"},
    {&Names::read, "read"},
    {&Names::write, "write"},
    {&Names::seek, "seek"},
    {&Names::split, "split"},
    {&Names::join, "join"},
    {&Names::project_id, "project_id"},
    {&Names::topdown, "topdown"},
    {&Names::size, "size"},
    {&Names::GCSFileSystem, "GCSFileSystem"},
    {&Names::IOBase, "IOBase"},
    {&Names::dunder_init, "__init__"},
    {&Names::dunder_enter, "__enter__"},
    {&Names::dunder_exit, "__exit__"},
    {&Names::dunder_name, "__name__"},
    {&Names::dunder_qualname, "__qualname__"},
    {&Names::dunder_module, "__module__"},
    {&Names::dunder_doc, "__doc__"},
    {&Names::dunder_file, "__file__"},
    {&Names::dunder_spec, "__spec__"},
    {&Names::dunder_package, "__package__"},
    {&Names::dunder_builtins, "__builtins__"},
    {&Names::dunder_loader, "__loader__"},
    {&Names::dunder_cached, "__cached__"},
    {&Names::dunder_prepare, "__prepare__"},
    {&Names::dunder_getitem, "__getitem__"},
    {&Names::dunder_mro_entries, "__mro_entries__"},
    {&Names::dunder_orig_bases, "__orig_bases__"},
    {&Names::dunder_class, "__class__"},
    {&Names::origin, "origin"},
    {&Names::has_location, "has_location"},
    {&Names::_initializing, "_initializing"},
    {&Names::_spec_from_module, "_spec_from_module"},
    {&Names::parent, "parent"},
    {&Names::auth, "auth"},
    {&Names::default_, "default"},
    {&Names::getgeneratorstate, "getgeneratorstate"},
    {&Names::GEN_CREATED, "GEN_CREATED"},
    {&Names::GEN_RUNNING, "GEN_RUNNING"},
    {&Names::GEN_SUSPENDED, "GEN_SUSPENDED"},
    {&Names::GEN_CLOSED, "GEN_CLOSED"},
    {&Names::ExtensionFileLoader, "ExtensionFileLoader"},
    {&Names::super, "super"},
    {&Names::gcsfs, "gcsfs"},
    {&Names::io, "io"},
    {&Names::google, "google"},
    {&Names::classmethod, "classmethod"},
    {&Names::IOStorer, "IOStorer"},
    {&Names::GcsStorer, "GcsStorer"},
    {&Names::os, "os"},
    {&Names::rb, "rb"},
    {&Names::wb, "wb"},
    {&Names::slash, "/"},
    {&Names::dot, "."},
    {&Names::underscore, "_"},
    {&Names::gs_scheme, "gs://"},
    {&Names::data_bucket_suffix, "-morvane-data"},
    {&Names::gcs, "gcs"},
    {&Names::walk_file, "walk_file"},
    {&Names::get_io_stream, "get_io_stream"},
    {&Names::get_io_wb_stream, "get_io_wb_stream"},
    {&Names::qualified_walk_file, "GcsStorer.walk_file"},
    {&Names::qualified_get_io_stream, "GcsStorer.get_io_stream"},
    {&Names::qualified_get_io_wb_stream, "GcsStorer.get_io_wb_stream"},
};

}  // namespace

// On failure the exception stays pending and the slots already filled are kept, so a later call
// resumes the work: if "exists" fails, fs and open remain set and the next call skips both.
bool init_names() {
    for (const Entry& entry : entries) {
        if (names.*entry.slot != nullptr) {
            continue;
        }
        // Interning gives equal texts one shared object, so a dictionary lookup with such a key
        // can match by pointer before comparing characters. The call returns a new reference,
        // which the slot takes over.
        PyObject* interned = PyUnicode_InternFromString(entry.text);
        if (interned == nullptr) {
            return false;
        }
        names.*entry.slot = interned;  // kept for the life of the process
    }
    return true;
}
