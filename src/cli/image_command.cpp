// lazarine-cli image SOURCE OUT.img: copies a failing drive into an image file first, so
// that the scans read the copy and the drive is read as little as possible.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cli/cli_reporter.h"
#include "cli/commands.h"
#include "core/display_format.h"
#include "disk/reader.h"
#include "disk/rescue_copy.h"
#include "disk/rescue_map.h"
#include "platform/device.h"
#include "platform/image_file.h"

namespace lazarine::cli {

namespace {

struct ImageOptions {
    std::string source;
    std::string image;
    std::string map;  // default: IMAGE.map, where the scans of the image look for it
    unsigned retries = 1;
};

int runImage(const ImageOptions& options, const GlobalOptions& global) {
    std::string error;
    const std::string path = resolveTarget(options.source, error);
    if (path.empty()) {
        printError(error);
        return kExitCannotOpen;
    }
    FileReadSeek source;
    if (int code = openTarget(source, path); code != kExitOk)
        return code;
    source.forgetUnreadable();  // the source's own rescue map, if any, is not this copy's
    const std::string mapPath = options.map.empty() ? options.image + ".map" : options.map;
    RescueStartError kind = RescueStartError::None;
    std::optional<RescueCopyStart> start =
        startRescueCopy(path, source.sizeBytes(), options.image, mapPath, error, kind);
    if (!start) {
        printError(error);
        return kind == RescueStartError::Write ? kExitWriteError : kExitUsage;
    }
    platform::ImageFile& image = *start->image;
    CliReporter reporter(global.quiet);
    JobControl control;
    // Ctrl-C stops the copy cleanly: the map is written, and the same command goes on.
    platform::catchInterrupts();
    std::atomic<bool> copying{true};
    std::thread watcher([&] {
        while (copying.load()) {
            if (platform::interrupted())
                control.requestStop();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    RescueCopyTotals totals =
        rescueCopy(source, image, start->map, mapPath, options.retries, reporter, control);
    copying = false;
    watcher.join();
    reporter.finish();
    if (!image.close() && totals.error.empty())
        totals.error = "the image cannot be written: " + image.error();
    if (!totals.error.empty()) {
        printError(totals.error);
        return kExitWriteError;
    }
    std::printf("%s\n",
                rescueCopySummary(totals, source.sizeBytes(), options.image, mapPath).c_str());
    if (totals.stopped) {
        printError("stopped; the same command goes on where the copy stopped");
        return kExitInterrupted;
    }
    return totals.unreadableBytes == 0 ? kExitOk : kExitUnreadable;
}

}  // namespace

void registerImageCommand(CLI::App& app, GlobalOptions& global) {
    auto options = std::make_shared<ImageOptions>();
    CLI::App* cmd = app.add_subcommand(
        "image",
        "Copy a failing drive into an image file: what reads first, then the bad areas "
        "again; run again with the same map to go on");
    cmd->add_option("SOURCE", options->source, "Device path, image file, or drive number")
        ->required();
    cmd->add_option("IMAGE", options->image, "The image file to write")->required();
    cmd->add_option("--map", options->map,
                    "The rescue map (GNU ddrescue mapfile) to keep; default IMAGE.map, which "
                    "the scans of IMAGE read");
    cmd->add_option("--retries", options->retries,
                    "How many more times a sector that cannot be read is tried (default 1)")
        ->check(CLI::Range(0, 100));
    cmd->callback([options, &global] { global.exitCode = runImage(*options, global); });
}

}  // namespace lazarine::cli
