#pragma once
// A shared library loaded at run time into a scope of its own. The image-format libraries
// each carry private copies of the same helper libraries and export them: linked together
// into one process they bind to each other's copies, which differ between their versions.
// Loaded with local scope, none of their symbols is visible to the others, and each binds
// to its own.

#include <string>

namespace lazarine::platform {

class SharedLibrary {
public:
    SharedLibrary() = default;
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Loads `soname` (every symbol resolved now, none made global). False with error()
    // set when it cannot be loaded.
    bool open(const std::string& soname);
    bool isOpen() const { return handle_ != nullptr; }
    // The address of `name` in this library, or nullptr.
    void* symbol(const char* name) const;
    const std::string& error() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace lazarine::platform
