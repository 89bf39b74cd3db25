/*
 * Lays out, as constants, the metadata from which the class's methods are presented as Python
 * functions, and ties each one to the body that runs it. Name lists, annotations and flags come
 * first, the method specs refer to them, and one MethodCall is instantiated per spec, so specs and
 * calls run in parallel. A method's id doubles as its index in both arrays, and static assertions
 * stop the build if that order or a flag value drifts. The finished table gathers these with the
 * specs of the inner code objects, and storer_join_unwatched enters join through the same spec.
 */
#include "storer/class_methods.hpp"

#include "function/method_call.hpp"
#include "function/method_table.hpp"
#include "storer/methods.hpp"

#include <array>
#include <utility>

namespace {

// Own copies of the interpreter's code-flag bits, combined with bitwise or. For example, a
// generator expression gets 1 | 2 | 32 = 35.
constexpr int optimized = 1, new_locals = 2, var_args = 4, var_keywords = 8, generator = 32;

constexpr const char* init_positional[] = {"self"};
constexpr const char* init_varnames[] = {"self", "kwargs", "__class__"};

constexpr const char* data_path_positional[] = {"cls", "qov_id", "topic_id", "table_id", "start_seq"};
// A code object reads its argument names from the front of its variable names, so the positional
// names must lead here in the same order. The five arguments come first and the local root
// follows.
constexpr const char* data_path_varnames[] = {"cls", "qov_id", "topic_id", "table_id", "start_seq", "root"};
constexpr Annotation data_path_annotations[] = {
    {"qov_id", "str"}, {"topic_id", "str"}, {"table_id", "str"}, {"start_seq", "str"}, {"return", "str"}};

// Serves as both the positional and the variable names of exists and remove, which have no locals
// beyond their arguments.
constexpr const char* self_location[] = {"self", "location"};
constexpr const char* self_location_fp[] = {"self", "location", "fp"};
constexpr Annotation location_str[] = {{"location", "str"}};

constexpr const char* walk_positional[] = {"self", "root_path"};
constexpr const char* walk_varnames[] = {"self", "root_path", "root", "dirs", "files", "name"};

constexpr const char* join_positional[] = {"self"};
// The comprehension's variable is join's own where comprehensions are
// inlined.
constexpr const char* join_varnames_own_comprehension[] = {"self", "args"};
constexpr const char* join_varnames_inlined_comprehension[] = {"self", "args", "item"};
// Each branch is converted to a span before the choice is made. The arrays have different lengths,
// 2 and 3, and as bare pointers they would lose them.
constexpr std::span<const char* const> join_varnames =
    list_comprehensions_inlined ? std::span<const char* const>(join_varnames_inlined_comprehension)
                                : std::span<const char* const>(join_varnames_own_comprehension);

constexpr Annotation read_annotations[] = {{"location", "str"}, {"return", "bytes"}};

constexpr const char* write_positional[] = {"self", "data_or_io", "location"};
constexpr const char* write_varnames[] = {"self", "data_or_io", "location", "fp", "chunk"};
constexpr Annotation write_annotations[] = {{"location", "str"}, {"return", "str"}};

constexpr Annotation remove_annotations[] = {{"location", "str"}, {"return", "bool"}};

constexpr const char* mkdir_positional[] = {"self", "path"};
constexpr Annotation mkdir_annotations[] = {{"path", "str"}};

constexpr const char* size_varnames[] = {"self", "location", "file_info"};
constexpr Annotation size_annotations[] = {{"location", "str"}, {"return", "int"}};

// The two texts differ only in whitespace: the eight spaces before "Data" and the eight after the
// last newline disappear where docstrings are dedented. Edit both together, or __doc__ will depend
// on the interpreter.
constexpr const char* data_path_doc =
    docstrings_dedented ? "A qov_id should be a bucket\n\n"
                          "Data is then organized by : topic_id, sysid, db, schema, table_name, start_seq\n"
                        : "A qov_id should be a bucket\n\n"
                          "        Data is then organized by : topic_id, sysid, db, schema, table_name, start_seq\n"
                          "        ";

constexpr int plain = optimized | new_locals;
// CO_METHOD and CO_HAS_DOCSTRING, where the compiler sets them.
constexpr int in_class = functions_flag_method_and_docstring ? 0x8000000 : 0;
// Only get_data_path carries this bit, being the one entry with a doc. A method that gains or
// loses its docstring needs both changed.
constexpr int documented = functions_flag_method_and_docstring ? 0x4000000 : 0;
constexpr int method = plain | in_class;
#ifdef CO_METHOD
// Zero is accepted because the constants are zero where the compiler sets no such flags; any other
// value must match the header's.
static_assert(in_class == 0 || in_class == CO_METHOD, "CO_METHOD");
static_assert(documented == 0 || documented == CO_HAS_DOCSTRING, "CO_HAS_DOCSTRING");
#endif
static_assert(optimized == CO_OPTIMIZED && new_locals == CO_NEWLOCALS && var_args == CO_VARARGS
                  && var_keywords == CO_VARKEYWORDS && generator == CO_GENERATOR,
              "the code flags");

// ".0" is the compiler's name for the hidden argument through which a comprehension receives its
// iterator.
constexpr const char* level_producer_varnames[] = {".0", "item"};
constexpr const char* list_step_varnames[] = {"item"};
constexpr const char* class_body_varnames[] = {"__class__"};

constexpr MethodSpec method_specs[method_count] = {  // __init__ first
    {.id = method_id::init, .name = "__init__", .positional = init_positional, .collector = Collector::var_keyword, .collector_name = "kwargs", .varnames = init_varnames, .co_flags = method | var_keywords, .class_cell = true, .first_line = 15, .last_line = 22, .body = storer_init},
    {.id = method_id::get_data_path, .name = "get_data_path", .positional = data_path_positional, .varnames = data_path_varnames, .co_flags = method | documented, .annotations = data_path_annotations, .doc = data_path_doc, .is_classmethod = true, .first_line = 25, .last_line = 32, .body = storer_get_data_path, .quick = storer_get_data_path_quick, .quick_levels = 2},
    {.id = method_id::exists, .name = "exists", .positional = self_location, .varnames = self_location, .co_flags = method, .annotations = location_str, .first_line = 34, .last_line = 35, .body = storer_exists},
    {.id = method_id::walk_file, .name = "walk_file", .positional = walk_positional, .varnames = walk_varnames, .co_flags = method | generator, .first_line = 37, .last_line = 40, .body = storer_walk_file},
    {.id = method_id::join, .name = "join", .positional = join_positional, .collector = Collector::var_positional, .collector_name = "args", .varnames = join_varnames, .co_flags = method | var_args, .first_line = 42, .last_line = 43, .body = storer_join, .quick = storer_join_quick, .quick_levels = list_comprehensions_inlined ? 1 : 2},
    {.id = method_id::read, .name = "read", .positional = self_location, .varnames = self_location_fp, .co_flags = method, .annotations = read_annotations, .first_line = 45, .last_line = 47, .body = storer_read},
    {.id = method_id::write, .name = "write", .positional = write_positional, .varnames = write_varnames, .co_flags = method, .annotations = write_annotations, .first_line = 49, .last_line = 61, .body = storer_write},
    {.id = method_id::remove, .name = "remove", .positional = self_location, .varnames = self_location, .co_flags = method, .annotations = remove_annotations, .first_line = 62, .last_line = 65, .body = storer_remove},
    {.id = method_id::mkdir, .name = "mkdir", .positional = mkdir_positional, .varnames = mkdir_positional, .co_flags = method, .annotations = mkdir_annotations, .first_line = 69, .last_line = 70, .body = storer_mkdir, .quick = storer_mkdir_quick, .quick_levels = 1},
    {.id = method_id::get_io_stream, .name = "get_io_stream", .positional = self_location, .varnames = self_location_fp, .co_flags = method | generator, .annotations = location_str, .first_line = 72, .last_line = 74, .body = storer_get_io_stream},
    {.id = method_id::get_io_wb_stream, .name = "get_io_wb_stream", .positional = self_location, .varnames = self_location_fp, .co_flags = method | generator, .annotations = location_str, .first_line = 76, .last_line = 78, .body = storer_get_io_wb_stream},
    {.id = method_id::get_file_size, .name = "get_file_size", .positional = self_location, .varnames = size_varnames, .co_flags = method, .annotations = size_annotations, .first_line = 80, .last_line = 83, .body = storer_get_file_size},
};

// The table reaches the initializer both by id and by index 0; this keeps the two on the same
// entry.
static_assert(method_specs[0].id == method_id::init, "the class's tp_init runs the first entry");
static_assert(method_count <= max_methods, "the function kit has room for every method");
// Swapping the read and write entries, for instance, would make this false at the first of them.
// Without the check, a lookup by id would silently pick another method.
constexpr bool ids_are_places() {
    for (int i = 0; i < method_count; ++i) {
        if (method_specs[i].id != i) {
            return false;
        }
    }
    return true;
}
static_assert(ids_are_places(), "each method's id is its place in the table");

// Its source line, 31, lies within get_data_path's range of 25 to 32, and the generator flag makes
// calling it return an iterator instead of running it through.
constexpr InnerCodeSpec level_producer_code_spec = {
    .name = "<genexpr>", .qualname = "<genexpr>", .argcount = 1, .co_flags = plain | generator,
    .varnames = level_producer_varnames, .first_line = 31, .last_line = 31};
constexpr InnerCodeSpec list_step_code_spec = {
    .name = "<listcomp>", .qualname = "<listcomp>", .argcount = 1, .co_flags = plain,
    .varnames = list_step_varnames, .first_line = 43, .last_line = 43};
// Ends at 83, where get_file_size, the last method, ends. The module's range below shares that
// end, so all three must move together.
constexpr InnerCodeSpec class_body_code_spec = {
    .name = "GcsStorer", .qualname = "GcsStorer", .varnames = class_body_varnames, .first_line = 14, .last_line = 83};
constexpr InnerCodeSpec module_code_spec = {.name = "<module storer>", .qualname = "<module storer>", .first_line = 1, .last_line = 83};

// Each method's call, compiled for its entry.
template <size_t... index>
constexpr std::array<vectorcallfunc, method_count> calls_of(std::index_sequence<index...>) {
    // Each spec is itself a template argument, which is why method_specs must be constexpr. The
    // expansion follows the index sequence, so slot i calls the method of spec i.
    return {MethodCall<method_specs[index]>::vectorcall...};
}
constexpr std::array<vectorcallfunc, method_count> method_calls = calls_of(std::make_index_sequence<method_count>());

}  // namespace

// The extern declaration in the header gives this const object external linkage; a namespace-scope
// const would otherwise stay private to its translation unit.
const MethodTable storer_method_table = {
    .methods = method_specs,
    .calls = method_calls,
    .init = method_specs[method_id::init],
    .run_init = MethodCall<method_specs[0]>::run_bound,
    .level_producer = level_producer_code_spec,
    .list_step = list_step_code_spec,
    .class_body = class_body_code_spec,
    .module = module_code_spec,
};

// A null result without an exception is not a failure: it tells the caller to make the ordinary
// call. Note that the thread state comes first here but last in run_quick.
PyObject* storer_join_unwatched(PyThreadState* tstate, PyObject* const* args, Py_ssize_t nargs) {
    return MethodCall<method_specs[method_id::join]>::run_quick(args, nargs, tstate);
}
