/*
 * Constant tables that describe the methods of GcsStorer and the code objects of its inner frames,
 * class body and module. Each row holds spans into the arrays above it, which live as long as the
 * process, so nothing is copied or freed. make_code_objects turns the rows into code objects: the
 * length of a positional list becomes co_argcount, and the length of a varnames list becomes
 * co_nlocals. The two lists of a method therefore have to agree.
 */
#include "module/method_table.hpp"

#include "storer/methods.hpp"

namespace {

// These are CPython's CO_* bits and go into co_flags as they stand, so the values must match the
// interpreter's.
constexpr int optimized = 1, new_locals = 2, var_args = 4, var_keywords = 8, generator = 32;

constexpr const char* init_positional[] = {"self"};
constexpr const char* init_varnames[] = {"self", "kwargs", "__class__"};

// A varnames list starts with the positional names in the same order, because the interpreter
// reads the first co_argcount names as the parameters. Here that is five parameters, then the
// local root, giving co_nlocals 6.
constexpr const char* data_path_positional[] = {"cls", "qov_id", "topic_id", "table_id", "start_seq"};
constexpr const char* data_path_varnames[] = {"cls", "qov_id", "topic_id", "table_id", "start_seq", "root"};
constexpr Annotation data_path_annotations[] = {
    {"qov_id", "str"}, {"topic_id", "str"}, {"table_id", "str"}, {"start_seq", "str"}, {"return", "str"}};

// Shared by several rows, in some as both parameters and varnames, so an edit here changes all of
// them.
constexpr const char* self_location[] = {"self", "location"};
constexpr const char* self_location_fp[] = {"self", "location", "fp"};
constexpr Annotation location_str[] = {{"location", "str"}};

constexpr const char* walk_positional[] = {"self", "root_path"};
constexpr const char* walk_varnames[] = {"self", "root_path", "root", "dirs", "files", "name"};

// The collector's name comes right after the positional ones in varnames; co_argcount stays 1
// because args is not counted.
constexpr const char* join_positional[] = {"self"};
constexpr const char* join_varnames[] = {"self", "args"};

constexpr Annotation read_annotations[] = {{"location", "str"}, {"return", "bytes"}};

constexpr const char* write_positional[] = {"self", "data_or_io", "location"};
constexpr const char* write_varnames[] = {"self", "data_or_io", "location", "fp", "chunk"};
constexpr Annotation write_annotations[] = {{"location", "str"}, {"return", "str"}};

constexpr Annotation remove_annotations[] = {{"location", "str"}, {"return", "bool"}};

constexpr const char* mkdir_positional[] = {"self", "path"};
constexpr Annotation mkdir_annotations[] = {{"path", "str"}};

constexpr const char* size_varnames[] = {"self", "location", "file_info"};
constexpr Annotation size_annotations[] = {{"location", "str"}, {"return", "int"}};

// The line breaks and indentation are part of the docstring's text.
constexpr const char* data_path_doc =
    "A qov_id should be a bucket\n\n"
    "        Data is then organized by : topic_id, sysid, db, schema, table_name, start_seq\n"
    "        ";

// 1 | 2 = 3; a generator row adds 32 and gets 35.
constexpr int plain = optimized | new_locals;

// CPython names the implicit iterator parameter of a comprehension ".0".
constexpr const char* level_producer_varnames[] = {".0", "item"};
constexpr const char* list_step_varnames[] = {"item"};
constexpr const char* class_body_varnames[] = {"__class__"};

}  // namespace

// Rows must follow the order of MethodId, since spec_of indexes by the id: join is 4 and sits in
// the fifth row. A missing row would still compile and leave a zeroed entry at the end.
const MethodSpec method_specs[method_count] = {
    {MethodId::init, "__init__", init_positional, Collector::var_keyword, "kwargs", init_varnames,
     plain | var_keywords, true, {}, nullptr, false, 15, storer_init},
    {MethodId::get_data_path, "get_data_path", data_path_positional, Collector::none, nullptr,
     data_path_varnames, plain, false, data_path_annotations, data_path_doc, true, 25, storer_get_data_path},
    {MethodId::exists, "exists", self_location, Collector::none, nullptr, self_location, plain, false,
     location_str, nullptr, false, 34, storer_exists},
    {MethodId::walk_file, "walk_file", walk_positional, Collector::none, nullptr, walk_varnames,
     plain | generator, false, {}, nullptr, false, 37, storer_walk_file},
    {MethodId::join, "join", join_positional, Collector::var_positional, "args", join_varnames,
     plain | var_args, false, {}, nullptr, false, 42, storer_join},
    {MethodId::read, "read", self_location, Collector::none, nullptr, self_location_fp, plain, false,
     read_annotations, nullptr, false, 45, storer_read},
    {MethodId::write, "write", write_positional, Collector::none, nullptr, write_varnames, plain, false,
     write_annotations, nullptr, false, 49, storer_write},
    {MethodId::remove, "remove", self_location, Collector::none, nullptr, self_location, plain, false,
     remove_annotations, nullptr, false, 62, storer_remove},
    {MethodId::mkdir, "mkdir", mkdir_positional, Collector::none, nullptr, mkdir_positional, 0, false,
     mkdir_annotations, nullptr, false, 69, storer_mkdir},
    {MethodId::get_io_stream, "get_io_stream", self_location, Collector::none, nullptr, self_location_fp,
     plain | generator, false, location_str, nullptr, false, 72, storer_get_io_stream},
    {MethodId::get_io_wb_stream, "get_io_wb_stream", self_location, Collector::none, nullptr,
     self_location_fp, plain | generator, false, location_str, nullptr, false, 76, storer_get_io_wb_stream},
    {MethodId::get_file_size, "get_file_size", self_location, Collector::none, nullptr, size_varnames, plain,
     false, size_annotations, nullptr, false, 80, storer_get_file_size},
};

// With no positional list to measure, the argument count is written by hand.
const InnerCodeSpec level_producer_code_spec = {
    "<genexpr>", "<genexpr>", 1, plain | generator, level_producer_varnames, 31};
const InnerCodeSpec list_step_code_spec = {"<listcomp>", "<listcomp>", 1, plain, list_step_varnames, 43};
const InnerCodeSpec class_body_code_spec = {"GcsStorer", "GcsStorer", 0, 0, class_body_varnames, 14};
const InnerCodeSpec module_code_spec = {"<module storer>", "<module storer>", 0, 0, {}, 1};
