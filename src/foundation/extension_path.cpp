#include "foundation/extension_path.hpp"

#include <cstring>
#include <utility>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#elif defined(__APPLE__)
#include <dlfcn.h>
#else
#include <link.h>
#endif

namespace {

// The extension file's path as the operating system gives it: bytes in a
// buffer of the caller's or in memory that the loader keeps.
struct PathBytes {
    const char* data = nullptr;
    size_t length = 0;
};

#ifdef _WIN32
constexpr char separator = '\\';
constexpr DWORD path_capacity = 257;  // UTF-16 units, as the loader's own limit

struct PathBuffer {
    char utf8[path_capacity];
};

// Any address inside this DLL finds it.
bool read_extension_path(PathBuffer& buffer, PathBytes& path) {
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&read_extension_path), &self)) {
        PyErr_SetFromWindowsErr(0);
        return false;
    }
    wchar_t wide[path_capacity];
    DWORD length = GetModuleFileNameW(self, wide, path_capacity);
    if (length == 0) {
        PyErr_SetFromWindowsErr(0);
        return false;
    }
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), buffer.utf8,
                                      static_cast<int>(path_capacity) - 1, nullptr, nullptr);
    if (written <= 0) {
        PyErr_SetFromWindowsErr(0);
        return false;
    }
    path = {buffer.utf8, static_cast<size_t>(written)};
    return true;
}

Ref decode(const char* data, size_t length) {
    return Ref::steal(PyUnicode_DecodeUTF8(data, static_cast<Py_ssize_t>(length), "surrogateescape"));
}
#else
constexpr char separator = '/';

bool report_missing_path() {
    PyErr_SetString(PyExc_ImportError, "storer: cannot find the path of its own extension file");
    return false;
}

// The loader keeps the path; nothing is copied.
struct PathBuffer {};

#if defined(__APPLE__)
// Any address inside this image finds it.
bool read_extension_path(PathBuffer&, PathBytes& path) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&read_extension_path), &info) == 0 || info.dli_fname == nullptr) {
        return report_missing_path();
    }
    path = {info.dli_fname, std::strlen(info.dli_fname)};
    return true;
}
#else
// ELF systems: the loader's list of loaded objects, each with its segments.
// dladdr would answer the same question, but glibc 2.34 gave it a new
// symbol version, and linking against that one keeps the module from
// loading on any older glibc; dl_iterate_phdr has kept its first version.

// The linker's symbol at this object's own ELF header, which a shared
// object's first segment maps at the object's base. Weak: a linker that
// does not define it leaves its address null.
extern "C" const char __ehdr_start __attribute__((weak, visibility("hidden")));

struct ObjectSearch {
    ElfW(Addr) address;
    ElfW(Addr) base;  // the base to look at only, or 0 for every object
    const char* name;
};

// Stops at the object with a loaded segment that holds the address. The name
// is the loader's own record of the object, kept while the object is loaded.
int find_object_holding(dl_phdr_info* object, size_t, void* data) {
    auto* search = static_cast<ObjectSearch*>(data);
    if (search->base != 0 && object->dlpi_addr != search->base) {
        return 0;
    }
    for (ElfW(Half) index = 0; index < object->dlpi_phnum; ++index) {
        const ElfW(Phdr)& segment = object->dlpi_phdr[index];
        ElfW(Addr) start = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD && search->address - start < segment.p_memsz) {
            search->name = object->dlpi_name;
            return 1;
        }
    }
    return 0;
}

// Any address inside this shared object finds it. The segments of the
// object based where its own header lies are looked at first, those of
// every object only if that one does not hold the address: the list holds
// every library of the process, dozens, and each one's segments take a
// loop of their own.
bool read_extension_path(PathBuffer&, PathBytes& path) {
    ObjectSearch search{reinterpret_cast<ElfW(Addr)>(&read_extension_path), reinterpret_cast<ElfW(Addr)>(&__ehdr_start),
                        nullptr};
    if (search.base == 0 || dl_iterate_phdr(find_object_holding, &search) == 0) {
        search.base = 0;
        dl_iterate_phdr(find_object_holding, &search);
    }
    if (search.name == nullptr || search.name[0] == '\0') {
        return report_missing_path();
    }
    path = {search.name, std::strlen(search.name)};
    return true;
}
#endif

Ref decode(const char* data, size_t length) {
    return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(data, static_cast<Py_ssize_t>(length)));
}
#endif

}  // namespace

bool read_extension_file_names(ExtensionFileNames& names) {
    PathBuffer buffer;
    PathBytes path;
    if (!read_extension_path(buffer, path)) {
        return false;
    }
    // The directory: up to the last separator; a path without one stays whole.
    size_t directory = path.length;
    for (size_t i = path.length; i > 0; --i) {
        if (path.data[i - 1] == separator) {
            directory = i - 1;
            break;
        }
    }
    // The module file's bytes are the directory's, the separator and the
    // file name, decoded as one: the decoding is the same either way, the
    // separator and the name being ASCII.
    static constexpr char file_name[] = "storer.py";
    size_t module_file_length = directory + 1 + sizeof file_name - 1;
    auto* module_file = static_cast<char*>(PyMem_Malloc(module_file_length));
    if (module_file == nullptr) {
        PyErr_NoMemory();
        return false;
    }
    std::memcpy(module_file, path.data, directory);
    module_file[directory] = separator;
    std::memcpy(module_file + directory + 1, file_name, sizeof file_name - 1);
    Ref full = decode(path.data, path.length);
    names.module_file = full ? decode(module_file, module_file_length) : Ref();
    PyMem_Free(module_file);
    names.path = std::move(full);
    return static_cast<bool>(names.module_file);
}
