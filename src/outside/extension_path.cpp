/*
 * Asks the operating system which loaded library contains one of this code's own functions, and
 * turns the answer into Python text. The platform branch that is compiled supplies the separator,
 * read_extension_path and decode, and the two functions at the end share them. The path stays a
 * std::string of bytes until decode, so the file name is replaced before a Python object exists.
 * When the lookup fails, the caller gets an empty Ref with a Python exception set.
 */
#include "outside/extension_path.hpp"

#include <string>

#ifdef _WIN32
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
constexpr char separator = '\\';
constexpr DWORD path_capacity = 257;  // UTF-16 units, as the loader's own limit

// Any address inside this DLL finds it.
bool read_extension_path(std::string& path) {
    HMODULE self = nullptr;
    // With these flags the second argument is an address inside the module instead of a name, and
    // the handle carries no reference that would have to be released.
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
    char utf8[path_capacity];
    int written = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), utf8,
                                      static_cast<int>(path_capacity) - 1, nullptr, nullptr);
    if (written <= 0) {
        PyErr_SetFromWindowsErr(0);
        return false;
    }
    // Given an explicit input length, the conversion writes no terminating zero, so the byte count
    // has to bound the copy.
    path.assign(utf8, static_cast<size_t>(written));
    return true;
}

Ref decode(const std::string& path) {
    return Ref::steal(PyUnicode_DecodeUTF8(path.data(), static_cast<Py_ssize_t>(path.size()), "surrogateescape"));
}
#else
constexpr char separator = '/';

// Any address inside this shared object finds it.
bool read_extension_path(std::string& path) {
    Dl_info info{};
    // dladdr reports failure only through its result and sets no Python exception, so one is
    // raised here.
    if (dladdr(reinterpret_cast<void*>(&read_extension_path), &info) == 0 || info.dli_fname == nullptr) {
        PyErr_SetString(PyExc_ImportError, "storer: cannot find the path of its own extension file");
        return false;
    }
    path = info.dli_fname;
    return true;
}

Ref decode(const std::string& path) {
    return Ref::steal(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}
#endif

}  // namespace

Ref extension_file_path() {
    std::string path;
    if (!read_extension_path(path)) {
        return Ref();
    }
    return decode(path);
}

Ref module_file_name() {
    std::string path;
    if (!read_extension_path(path)) {
        return Ref();
    }
    size_t cut = path.rfind(separator);
    // For "/opt/lib/storer.so" the cut is 8, which leaves "/opt/lib"; the appends below make it
    // "/opt/lib/storer.py".
    if (cut != std::string::npos) {
        path.resize(cut);
    }
    path += separator;
    path += "storer.py";
    return decode(path);
}
