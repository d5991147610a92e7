// lazarine-cli verify IMAGE: reads the whole medium of an image again and says whether the
// hashes recorded for it (by the image itself, or a hash file beside it) still match.

#include <chrono>
#include <cstdio>

#include "cli/cli_reporter.h"
#include "cli/commands.h"
#include "core/display_format.h"
#include "disk/image_verify.h"
#include "disk/reader.h"

namespace lazarine::cli {

namespace {

int runVerify(const std::string& target, const GlobalOptions& global) {
    std::string error;
    const std::string path = resolveTarget(target, error);
    if (path.empty()) {
        printError(error);
        return kExitCannotOpen;
    }
    FileReadSeek reader;
    if (int code = openTarget(reader, path); code != kExitOk)
        return code;
    std::vector<std::string> problems;
    const std::vector<RecordedHash> recorded = recordedHashes(reader, problems);
    // A hash file that cannot be used is refused whole: checking the hashes that remain
    // could call an image good that the file beside it says is not.
    for (const std::string& problem : problems)
        printError(problem);
    if (!problems.empty())
        return kExitCannotOpen;
    if (recorded.empty()) {
        printError("no hash to check against: " + path +
                   " records none, and there is no .md5, .sha1 or .sha256 file beside it");
        return kExitNothingToVerify;
    }
    CliReporter reporter(global.quiet);
    reporter.setStatus(printfText("verifying %s (%s, %s)", path.c_str(),
                                  reader.imageFacts().format.c_str(),
                                  sizeText(reader.sizeBytes()).c_str()));
    JobControl control;
    const auto start = std::chrono::steady_clock::now();
    VerifyResult result = verifyImage(reader, recorded, reporter, control);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    reporter.finish();

    bool allMatch = true;
    for (const VerifiedHash& hash : result.hashes) {
        std::printf("%-6s %s  %s (%s)\n", hash.recorded.kind.c_str(), hash.computed.c_str(),
                    hash.matches() ? "matches" : "DOES NOT MATCH", hash.recorded.from.c_str());
        if (!hash.matches()) {
            std::printf("       %s  recorded\n", hash.recorded.hex.c_str());
            allMatch = false;
        }
    }
    std::printf("read %s in %.1f s (%s/s)\n", sizeText(result.bytesRead).c_str(), seconds,
                sizeText(seconds > 0 ? static_cast<uint64_t>(static_cast<double>(result.bytesRead) /
                                                             seconds)
                                     : result.bytesRead)
                    .c_str());
    // Bytes that could not be read were hashed as zeros; an area that held zeros would then
    // match, so no hash can vouch for an image with any unreadable byte.
    if (result.unreadableBytes > 0) {
        printError(
            printfText("%llu bytes of the image could not be read, so its hashes cannot "
                       "vouch for the image",
                       static_cast<unsigned long long>(result.unreadableBytes)));
        std::printf("the image could not be read whole\n");
        return kExitReadError;
    }
    if (!allMatch) {
        std::printf("the image does not hold what was recorded\n");
        return kExitHashMismatch;
    }
    std::printf("the image holds what was recorded\n");
    return kExitOk;
}

}  // namespace

void registerVerifyCommand(CLI::App& app, GlobalOptions& global) {
    auto target = std::make_shared<std::string>();
    CLI::App* cmd = app.add_subcommand(
        "verify",
        "Read a whole image again and check it against the hashes it records (E01), "
        "or those of IMAGE.md5, IMAGE.sha1 or IMAGE.sha256 beside it");
    cmd->add_option("IMAGE", *target, "Image file (E01, raw, split raw, ...)")->required();
    cmd->callback([target, &global] { global.exitCode = runVerify(*target, global); });
}

}  // namespace lazarine::cli
