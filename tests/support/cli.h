#pragma once
// Running lazarine-cli (LAZARINE_CLI_PATH) from the image-based tests and reading what it
// prints.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fixture.h"

namespace lazarine::testing {

// lazarine-cli with `arguments` (already quoted for the shell).
CommandResult cli(const std::string& arguments);

// Seconds since 1970 as `scan --json` prints times: "2023-01-04T03:07:14Z".
std::string isoTime(int64_t seconds);

// `lazarine-cli -q scan ARGUMENTS --json`, as path ("ROOT/dir/name") -> entry. A failed
// command fails the calling test and gives an empty map.
std::map<std::string, nlohmann::json> scanJson(const std::string& arguments);

// Each line of `scan --jsonl` output parsed; a line that is not one JSON object fails the
// calling test and is left out.
std::vector<nlohmann::json> jsonLines(const std::string& text);

// The "files" list of the first volume of the manifest's image `image`.
const nlohmann::json& volumeFiles(const std::string& image);

// The scanned entry that a re-formatted volume's old file or folder was found as: its path
// ends with the manifest's `foundAs`, the part of the old path whose folders survived the
// new format. Fails the test when it is missing or listed twice.
const nlohmann::json* foundAs(const std::map<std::string, nlohmann::json>& entries,
                              const nlohmann::json& file);

}  // namespace lazarine::testing
