/*
 * Provides the temporary folder, which is created on construction or throws, and removed with its
 * whole tree on destruction, and a whole-file binary read.
 */
#include "support/fake_parser.h"

#include <sstream>
#include <stdexcept>

#include "platform/output_file.h"

namespace lazarine::testing {

TempFolder::TempFolder() : path_(platform::makePrivateTempFolder("lazarine-test-")) {
    if (path_.empty())
        throw std::runtime_error("cannot create a temporary folder");
}

TempFolder::~TempFolder() {
    // Removal failures go into this error code so the destructor never throws.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace lazarine::testing
