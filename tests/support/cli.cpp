#include "support/cli.h"

#include <gtest/gtest.h>

#include <ctime>

namespace lazarine::testing {

using nlohmann::json;

CommandResult cli(const std::string& arguments) {
    return runCommand(shellQuote(LAZARINE_CLI_PATH) + " " + arguments);
}

std::string isoTime(int64_t seconds) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm utc{};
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
    for (json& entry : json::parse(r.out)) byPath[entry.at("path").get<std::string>()] = entry;
    return byPath;
}

const json& volumeFiles(const std::string& image) {
    return manifestImage(image).at("partitions").at(0).at("files");
}

}  // namespace lazarine::testing
