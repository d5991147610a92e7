/*
 * Helpers for the image-based tests: they run lazarine-cli and turn what it prints into JSON. The
 * scan and JSON helpers report problems with ADD_FAILURE rather than stopping the caller, so one
 * bad run still shows all its failures.
 */
#include "support/cli.h"

#include <gtest/gtest.h>

#include <ctime>

namespace lazarine::testing {

using nlohmann::json;

CommandResult cli(const std::string& arguments) {
    // Only the program path is quoted here; the caller quotes the arguments.
    return runCommand(shellQuote(LAZARINE_CLI_PATH) + " " + arguments);
}

std::string isoTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    // gmtime_r converts to UTC, which the trailing Z in the format states.
    gmtime_r(&t, &utc);
    char text[40];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::map<std::string, json> scanJson(const std::string& arguments) {
    CommandResult r = cli("-q scan " + arguments + " --json");
    std::map<std::string, json> byPath;
    if (r.exitCode != 0) {
        ADD_FAILURE() << "scan " << arguments << " exited with " << r.exitCode << ": " << r.err;
        return byPath;
    }
    for (json& entry : json::parse(r.out))
        byPath[entry.at("path").get<std::string>()] = entry;
    return byPath;
}

std::vector<json> jsonLines(const std::string& text) {
    std::vector<json> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            // A last line without a line break still counts as a failure, but it is parsed and
            // kept.
            ADD_FAILURE() << "the last line has no line break: " << text.substr(at);
            end = text.size();
        }
        // Parsing without exceptions gives a discarded value on bad input, which is not an object
        // and so is reported.
        json line = json::parse(text.substr(at, end - at), nullptr, false);
        if (line.is_object()) {
            lines.push_back(std::move(line));
        } else {
            ADD_FAILURE() << "not one JSON object: " << text.substr(at, end - at);
        }
        at = end + 1;
    }
    return lines;
}

const json& volumeFiles(const std::string& image) {
    return manifestImage(image).at("partitions").at(0).at("files");
}

namespace {

bool endsWith(const std::string& text, const std::string& tail) {
    // The size check comes first so the subtraction below cannot wrap.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

const nlohmann::json* foundAs(const std::map<std::string, nlohmann::json>& entries,
                              const nlohmann::json& file) {
    // The leading "/" makes the tail match whole path components only, so "a.txt" does not match
    // "ba.txt".
    const std::string tail = "/" + file.at("foundAs").get<std::string>();
    const nlohmann::json* found = nullptr;
    for (const auto& [path, entry] : entries) {
        // The folder flag must match as well, so a file and a folder with the same tail are told
        // apart.
        if (endsWith(path, tail) && entry.at("folder") == file.at("folder")) {
            EXPECT_EQ(found, nullptr) << tail << " is listed twice";
            found = &entry;
        }
    }
    EXPECT_NE(found, nullptr) << tail << " is not listed";
    return found;
}

}  // namespace lazarine::testing
