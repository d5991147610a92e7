/*
 * Test support for fixture images and shell commands. One process-wide temporary folder, made by
 * mkdtemp on first use and removed at exit, holds both the captured output of runCommand and the
 * images that fixtureImage unpacks. runCommand runs a line through the shell with stdout and
 * stderr sent to files, then reads those files back and deletes them. fixtureImage finds an image
 * in manifest.json, which is parsed once, and unpacks it with xz on the first request, checking
 * its size. Later requests for the same name return the cached path.
 */
#include "support/fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace lazarine::testing {

namespace fs = std::filesystem;

namespace {

// Owns the process's temporary folder and removes it at exit.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so the string must be writable; data() on
        // a non-const string gives that.
        std::string pattern = (fs::temp_directory_path() / "lazarine-fixtures-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
        }
        path_ = pattern;
    }
    ~TempDir() {
        // Cleanup runs at process exit, where throwing would terminate, so errors are dropped.
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

std::string readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::mutex& cacheMutex() {
    // A function-local static is built on first use, so the mutex exists before any caller locks
    // it, whatever the order of static initialisation.
    static std::mutex m;
    return m;
}

}  // namespace

const fs::path& fixtureTempDir() {
    // Created on first call and destroyed at exit, which removes everything written under it.
    static TempDir dir;
    return dir.path();
}

std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            // A quote cannot appear inside single quotes, so each one closes the quoting, adds an
            // escaped quote and reopens it: it's becomes 'it'\''s'.
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

CommandResult runCommand(const std::string& commandLine) {
    // Atomic, so concurrent calls get distinct output file names.
    static std::atomic<int> counter{0};
    std::string stem = "command-" + std::to_string(counter++);
    fs::path out = fixtureTempDir() / (stem + ".out");
    fs::path err = fixtureTempDir() / (stem + ".err");
    // The parentheses make the redirections apply to the whole command line, and stdin comes from
    // /dev/null so a command cannot wait for input.
    std::string full = "(" + commandLine + ") >" + shellQuote(out.string()) + " 2>" +
                       shellQuote(err.string()) + " </dev/null";
    int status = std::system(full.c_str());
    CommandResult result;
    // When system fails or the child is killed by a signal, exitCode keeps its default.
    if (status != -1 && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = readWhole(out);
    result.err = readWhole(err);
    std::error_code ignored;
    fs::remove(out, ignored);
    fs::remove(err, ignored);
    return result;
}

const nlohmann::json& fixtureManifest() {
    // The lambda runs once under the thread-safe static initialisation; if it throws, the next
    // call tries again.
    static const nlohmann::json manifest = [] {
        fs::path path = fs::path(LAZARINE_FIXTURE_DIR) / "manifest.json";
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("cannot read " + path.string());
        return nlohmann::json::parse(in);
    }();
    return manifest;
}

const nlohmann::json& manifestImage(const std::string& name) {
    for (const nlohmann::json& image : fixtureManifest().at("images")) {
        if (image.at("image") == name)
            return image;
    }
    throw std::runtime_error("manifest.json lists no image " + name);
}

fs::path fixtureImage(const std::string& name) {
    // The lock is held through the whole unpack, so two threads asking for the same image unpack
    // it only once.
    std::lock_guard lock(cacheMutex());
    static std::map<std::string, fs::path> unpacked;
    if (auto it = unpacked.find(name); it != unpacked.end())
        return it->second;

    const nlohmann::json& entry = manifestImage(name);
    fs::path packed = fs::path(LAZARINE_FIXTURE_DIR) / entry.at("file").get<std::string>();
    fs::path target = fixtureTempDir() / name;
    // Unpacking goes to a .part file and is renamed only after the size check, so the target name
    // never points at a partial image.
    fs::path partial = target;
    partial += ".part";
    std::string command =
        "xz -dc " + shellQuote(packed.string()) + " > " + shellQuote(partial.string());
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("cannot unpack " + packed.string() + " with xz");
    }
    auto expected = entry.at("size").get<uintmax_t>();
    if (fs::file_size(partial) != expected) {
        throw std::runtime_error(packed.string() + " unpacked to " +
                                 std::to_string(fs::file_size(partial)) +
                                 " bytes, the manifest says " + std::to_string(expected));
    }
    fs::rename(partial, target);
    unpacked.emplace(name, target);
    return target;
}

}  // namespace lazarine::testing
