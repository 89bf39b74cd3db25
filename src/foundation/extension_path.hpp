// Where the extension file lives, from the operating system's view of the
// loaded library. The only platform-specific code of the module.
#pragma once
#include "foundation/ref.hpp"

struct ExtensionFileNames {
    Ref path;         // the full path of the loaded extension file
    Ref module_file;  // the extension file's directory, the platform's separator, and "storer.py"
};

// Both names from one look at the loaded library; false with an exception
// set. The module file name serves as __file__, as __spec__.origin and
// co_filename.
bool read_extension_file_names(ExtensionFileNames& names);
