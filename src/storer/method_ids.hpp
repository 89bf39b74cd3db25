// The twelve methods of GcsStorer, by their place in the method table
// (storer/class_methods.cpp), which is the order the class body stores them.
#pragma once

namespace method_id {
enum : int {
    init,
    get_data_path,
    exists,
    walk_file,
    join,
    read,
    write,
    remove,
    mkdir,
    get_io_stream,
    get_io_wb_stream,
    get_file_size,
};
}  // namespace method_id
inline constexpr int method_count = 12;
