#pragma once
// Entry points of a library loaded at run time (dlopen): each is looked up by name into a
// slot of its own function type, so a caller keeps one typed table instead of casting at
// every call.

#include <dlfcn.h>

namespace dz::plumbing {

// Looks up `symbol` in `library` into `slot`; false, with `slot` untouched, when missing.
template <class Function>
bool bind_loaded_symbol(void* library, const char* symbol, Function*& slot) {
    void* found = ::dlsym(library, symbol);
    if (found == nullptr) return false;
    slot = reinterpret_cast<Function*>(found);
    return true;
}

} // namespace dz::plumbing
