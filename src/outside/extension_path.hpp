// Where the extension file lives, from the operating system's view of the
// loaded library. The only platform-specific code of the module.
#pragma once
#include "outside/ref.hpp"

// The full path of the loaded extension file, as a text.
Ref extension_file_path();

// The module's file name: the extension file's directory, the platform's
// separator, and "storer.py". The same object serves as __file__, the
// spec's origin and co_filename.
Ref module_file_name();
