// lazarine-cli image SOURCE OUT.img: copies a failing drive into an image file first, so
// that the scans read the copy and the drive is read as little as possible.

#include <cstdio>
#include <filesystem>

#include "cli/cli_reporter.h"
#include "cli/commands.h"
#include "core/display_format.h"
#include "disk/reader.h"
#include "disk/rescue_copy.h"
#include "disk/rescue_map.h"
#include "platform/device.h"
#include "platform/image_file.h"
#include "platform/output_folder.h"

namespace lazarine::cli {

namespace {

struct ImageOptions {
    std::string source;
    std::string image;
    std::string map;  // default: IMAGE.map, where the scans of the image look for it
    unsigned retries = 1;
};

// The map of a copy taken up again, or a fresh one when there is none yet.
std::optional<AreaMap> startingMap(const std::string& path, uint64_t sourceBytes, bool& resume) {
    AreaMap map(sourceBytes);
    int code = 0;
    std::optional<std::string> text = platform::readSmallFile(path, kMaxRescueMapBytes, code);
    resume = text.has_value();
    if (!text) {
        if (code == ENOENT) return map;
        printError(path + ": " + platform::errorText(code));
        return std::nullopt;
    }
    std::string error;
    std::optional<std::vector<MapArea>> areas = parseRescueMap(*text, error);
    if (!areas) {
        printError(path + ": not a rescue map: " + error);
        return std::nullopt;
    }
    for (const MapArea& a : *areas) {
        if (a.offset < sourceBytes) map.set(a.offset, std::min(a.length, sourceBytes - a.offset), a.status);
    }
    return map;
}

int runImage(const ImageOptions& options, const GlobalOptions& global) {
    std::string error;
    const std::string path = resolveTarget(options.source, error);
    if (path.empty()) {
        printError(error);
        return kExitCannotOpen;
    }
    FileReadSeek source;
    if (int code = openTarget(source, path); code != kExitOk) return code;
    source.forgetUnreadable();  // the source's own rescue map, if any, is not this copy's
    std::error_code ignored;
    if (std::filesystem::equivalent(path, options.image, ignored)) {
        printError("the image cannot be written over its own source");
        return kExitUsage;
    }
    const std::filesystem::path folder = std::filesystem::absolute(options.image).parent_path();
    std::string why;
    if (platform::outputIsOnDevice(folder, path, why)) {
        printError(why);
        return kExitUsage;
    }
    const std::string mapPath = options.map.empty() ? options.image + ".map" : options.map;
    bool resume = false;
    std::optional<AreaMap> map = startingMap(mapPath, source.sizeBytes(), resume);
    if (!map) return kExitUsage;
    std::optional<platform::ImageFile> image = platform::ImageFile::open(options.image, resume, error);
    if (!image) {
        printError(error);
        return kExitWriteError;
    }
    CliReporter reporter(global.quiet);
    JobControl control;
    RescueCopyTotals totals = rescueCopy(source, *image, *map, mapPath, options.retries, reporter, control);
    reporter.finish();
    if (!image->close() && totals.error.empty()) totals.error = "the image cannot be written: " + image->error();
    if (!totals.error.empty()) {
        printError(totals.error);
        return kExitWriteError;
    }
    std::printf("copied %s of %s into %s, %s could not be read; map: %s\n",
                sizeText(totals.copiedBytes).c_str(), sizeText(source.sizeBytes()).c_str(),
                options.image.c_str(), sizeText(totals.unreadableBytes).c_str(), mapPath.c_str());
    return totals.unreadableBytes == 0 ? kExitOk : kExitUnreadable;
}

}  // namespace

void registerImageCommand(CLI::App& app, GlobalOptions& global) {
    auto options = std::make_shared<ImageOptions>();
    CLI::App* cmd = app.add_subcommand(
        "image", "Copy a failing drive into an image file: what reads first, then the bad areas "
                 "again; run again with the same map to go on");
    cmd->add_option("SOURCE", options->source, "Device path, image file, or drive number")->required();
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
