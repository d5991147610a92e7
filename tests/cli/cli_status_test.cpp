// lazarine-cli gives one exit status per condition, whichever command meets it.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/cli.h"
#include "support/fixture.h"

namespace lazarine {
namespace {

using testing::cli;
using testing::fixtureTempDir;
using testing::shellQuote;

TEST(CliStatus, AnImageWithNothingOnItIsFourForEveryCommand) {
    std::filesystem::path image = fixtureTempDir() / "zeros.img";
    std::ofstream(image, std::ios::binary) << std::string(1 << 20, '\0');
    const std::string img = shellQuote(image.string());
    const std::string out = shellQuote((fixtureTempDir() / "zeros-out").string());
    for (const std::string& command :
         {"scan " + img, "partitions " + img, "partitions " + img + " --search",
          "recover " + img + " " + out, "search " + img + " x"}) {
        testing::CommandResult r = cli("-q " + command);
        EXPECT_EQ(r.exitCode, 4) << command << "\n" << r.err;
        EXPECT_FALSE(r.err.empty()) << command;  // says what was not found, even when quiet
    }
}

TEST(CliStatus, VersionAndTheExitStatusesAreDocumented) {
    testing::CommandResult version = cli("--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("lazarine-cli ", 0), 0u) << version.out;
    testing::CommandResult help = cli("--help");
    EXPECT_NE(help.out.find("4 no volume or file system found"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace lazarine
