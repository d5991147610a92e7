// lazarine-cli drives: the volumes and physical drives of this machine (the drive page).

#include <algorithm>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/commands.h"
#include "core/safe_text.h"
#include "disk/drive_list.h"
#include "scan/formats.h"

namespace lazarine::cli {

namespace {

// Parsed drives arguments; json is the only choice.
struct DrivesOptions {
    bool json = false;
};

// The item text of a volume in the tree: its mount point, or its device when not mounted.
// A mount point may hold any byte but '/' and NUL, so it is shown escaped.
std::string volumeItemText(const VolumeRow& row) {
    return terminalText(row.rootPath.empty() ? row.volumeText : row.rootPath);
}

// What follows a row this user may not read.
std::string noAccessText(const std::string& reason) {
    // An empty reason means the row is readable and adds nothing; a reason R becomes "   [no read
    // access: R]".
    return reason.empty() ? std::string() : "   [no read access: " + reason + "]";
}

// ordered_json keeps keys in the order they are written, so each object lists its fields as shown
// here. readable is true when the row's unreadable reason is empty.
void printJson(const std::vector<VolumeRow>& volumes, const std::vector<PhysicalDrive>& drives) {
    nlohmann::ordered_json out;
    out["volumes"] = nlohmann::ordered_json::array();
    for (const VolumeRow& row : volumes) {
        out["volumes"].push_back({{"rootPath", row.rootPath},
                                  {"fileSystem", row.fileSystem},
                                  {"volumeText", row.volumeText},
                                  {"sizeText", row.sizeText},
                                  {"startSector", row.startSector},
                                  {"sectorCount", row.sectorCount},
                                  {"readable", row.unreadable.empty()}});
    }
    out["physicalDrives"] = nlohmann::ordered_json::array();
    for (const PhysicalDrive& drive : drives) {
        out["physicalDrives"].push_back({{"number", drive.number},
                                         {"text", drive.text},
                                         {"devicePath", drive.devicePath},
                                         {"sectorCount", drive.sectorCount},
                                         {"readable", drive.unreadable.empty()}});
    }
    // Invalid UTF-8 in mount points or model texts is replaced, rather than making dump throw.
    std::puts(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

void printTree(const std::vector<VolumeRow>& volumes, const std::vector<PhysicalDrive>& drives) {
    // Columns are padded to their widest entry. The item width is measured on the escaped text, so
    // it matches what is printed.
    int itemWidth = 0;
    int sizeWidth = 0;
    for (const VolumeRow& row : volumes) {
        itemWidth = std::max(itemWidth, static_cast<int>(volumeItemText(row).size()));
        sizeWidth = std::max(sizeWidth, static_cast<int>(row.sizeText.size()));
    }
    std::puts("     VOLUMES:");
    for (const VolumeRow& row : volumes) {
        std::printf("  %-*s    %-8s %*s   %s%s\n", itemWidth, volumeItemText(row).c_str(),
                    row.fileSystem.c_str(), sizeWidth, row.sizeText.c_str(), row.volumeText.c_str(),
                    noAccessText(row.unreadable).c_str());
    }

    int numberWidth = 1;
    int textWidth = 0;
    int pathWidth = 0;
    for (const PhysicalDrive& drive : drives) {
        numberWidth = std::max(numberWidth, static_cast<int>(std::to_string(drive.number).size()));
        // The model text is measured after escaping, the same text that is printed below.
        textWidth = std::max(textWidth, static_cast<int>(terminalText(drive.text).size()));
        pathWidth = std::max(pathWidth, static_cast<int>(drive.devicePath.size()));
    }
    std::puts("     PHYSICAL DRIVES:");
    // The byte count is sectorCount times 512, so 1,000 sectors print as 512000 bytes.
    for (const PhysicalDrive& drive : drives) {
        // The model text comes from the device's own firmware.
        std::printf("  %*d  %-*s   %-*s   (%llu bytes)%s\n", numberWidth, drive.number, textWidth,
                    terminalText(drive.text).c_str(), pathWidth, drive.devicePath.c_str(),
                    static_cast<unsigned long long>(drive.sectorCount * 512),
                    noAccessText(drive.unreadable).c_str());
    }
}

// Lists the volumes and physical drives once, then prints both as JSON or as the two-part tree. It
// always returns success, even when both lists are empty.
int run(const DrivesOptions& options) {
    std::vector<VolumeRow> volumes = listVolumes(systemVolumeName);
    std::vector<PhysicalDrive> drives = listPhysicalDrives();
    if (options.json) {
        printJson(volumes, drives);
    } else {
        printTree(volumes, drives);
    }
    return kExitOk;
}

}  // namespace

// The options live in a shared_ptr kept by the callback, so they survive after registration. The
// callback stores run's status in global.exitCode.
void registerDrivesCommand(CLI::App& app, GlobalOptions& global) {
    auto options = std::make_shared<DrivesOptions>();
    CLI::App* cmd = app.add_subcommand(
        "drives", "List the volumes and physical drives of this machine (the drive page)");
    cmd->add_flag("--json", options->json, "Print the lists as JSON");
    cmd->callback([options, &global] { global.exitCode = run(*options); });
}

}  // namespace lazarine::cli
