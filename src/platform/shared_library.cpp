/*
 * Loads a library with dlopen, binding every symbol at once and none globally, looks names up with
 * dlsym, and unloads it with dlclose on destruction.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

namespace lazarine::platform {

SharedLibrary::~SharedLibrary() {
    if (handle_ != nullptr)
        ::dlclose(handle_);
}

bool SharedLibrary::open(const std::string& soname) {
    handle_ = ::dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        const char* why = ::dlerror();
        // dlerror may return null; the message then names the soname instead.
        error_ = why != nullptr ? why : soname + " cannot be loaded";
        return false;
    }
    return true;
}

void* SharedLibrary::symbol(const char* name) const {
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

}  // namespace lazarine::platform
