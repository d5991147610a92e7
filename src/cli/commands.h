#pragma once
// The subcommands of lazarine-cli. Each registers itself on the app and runs through
// the shared options; its exit code is stored in `exitCode`.

#include <CLI/CLI.hpp>

#include <string>

namespace lazarine {
class FileReadSeek;
}

namespace lazarine::cli {

enum ExitCode : int {
    kExitOk = 0,
    kExitUsage = 1,
    kExitCannotOpen = 2,
    kExitReadError = 3,
    kExitNoVolume = 4,    // no file system to scan at the selection, or the scan refused it
    kExitWriteError = 5,  // the listing could not be written (a full disk, a closed pipe)
    // The job finished, but the source had sectors that could not be read: files were saved
    // with zeros in their place, or the listing may lack what they held.
    kExitUnreadable = 6,
    kExitHashMismatch = 7,     // verify: the image no longer holds what its hashes record
    kExitNothingToVerify = 8,  // verify: no recorded hash to check the image against
    kExitInterrupted = 130,    // stopped by Ctrl-C (a copy keeps its map and goes on later)
};

struct GlobalOptions {
    bool quiet = false;
    int exitCode = kExitOk;
};

// A TARGET names a device path or image file; a bare number that is not a file names the
// physical drive of that number in `lazarine-cli drives`. Returns the path to open, or an
// empty string (with `error` set) when a number names no drive.
std::string resolveTarget(const std::string& target, std::string& error);

// Opens TARGET's resolved `path` read-only. On failure prints why and returns the exit
// status: kExitUsage when the user may not read it (with what would give access),
// kExitCannotOpen otherwise.
int openTarget(FileReadSeek& reader, const std::string& path);

// Prints "lazarine-cli: TEXT" on stderr.
void printError(const std::string& text);

void registerPartitionsCommand(CLI::App& app, GlobalOptions& global);
void registerDrivesCommand(CLI::App& app, GlobalOptions& global);
// scan, recover and search.
void registerScanCommands(CLI::App& app, GlobalOptions& global);
// carve and signatures.
void registerCarveCommands(CLI::App& app, GlobalOptions& global);
void registerImageCommand(CLI::App& app, GlobalOptions& global);
void registerVerifyCommand(CLI::App& app, GlobalOptions& global);

}  // namespace lazarine::cli
