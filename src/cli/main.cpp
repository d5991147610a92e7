// lazarine-cli: the recovery jobs for scripts and machines without a display.

#include <cstdio>

#include "cli/commands.h"
#include "core/build_info.h"

int main(int argc, char** argv) {
    using namespace lazarine::cli;
    CLI::App app{"Lazarine: find and recover deleted files from disks and disk images.",
                 "lazarine-cli"};
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("lazarine-cli ") + lazarine::kVersion);
    app.footer(
        "Exit status: 0 success; 1 bad usage, or an output folder on the disk being "
        "recovered; 2 the target cannot be opened; 3 read errors or files that could not be "
        "saved; 4 no volume or file system found; 5 the listing or image could not be "
        "written; 6 done, but sectors of the source could not be read (files saved with "
        "zeros in their place, or missing from the listing), or a live folder could not be "
        "listed; 7 verify: the image does not "
        "match its recorded hashes; 8 verify: no recorded hash to check; 130 an image copy stopped "
        "by "
        "Ctrl-C (run it again to go on).");
    // The subcommands, created below, inherit this: an option they do not know is handed
    // to the app, so the global options work after the subcommand as well as before it.
    app.fallthrough();
    GlobalOptions global;
    app.add_flag("-q,--quiet", global.quiet,
                 "Print no status texts or progress (before or after the command)");
    registerDrivesCommand(app, global);
    registerPartitionsCommand(app, global);
    registerScanCommands(app, global);
    registerCarveCommands(app, global);
    registerImageCommand(app, global);
    registerVerifyCommand(app, global);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        std::fprintf(stderr, "lazarine-cli: %s\n", e.what());
        std::fprintf(stderr, "Run with --help for usage.\n");
        return kExitUsage;
    }
    return global.exitCode;
}
