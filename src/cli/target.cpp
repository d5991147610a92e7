#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <cerrno>

#include "cli/commands.h"
#include "disk/drive_list.h"
#include "disk/reader.h"
#include "platform/device.h"

namespace lazarine::cli {

void printError(const std::string& text) {
    std::fprintf(stderr, "lazarine-cli: %s\n", text.c_str());
}

std::string resolveTarget(const std::string& target, std::string& error) {
    bool number = !target.empty() && target.size() < 6 &&
                  std::all_of(target.begin(), target.end(),
                              [](unsigned char c) { return std::isdigit(c) != 0; });
    struct stat st {};
    if (!number || ::stat(target.c_str(), &st) == 0)
        return target;
    int wanted = std::stoi(target);
    for (const PhysicalDrive& drive : listPhysicalDrives()) {
        if (drive.number == wanted)
            return drive.devicePath;
    }
    error = "no physical drive number " + target + " (see 'lazarine-cli drives')";
    return {};
}

int openTarget(FileReadSeek& reader, const std::string& path) {
    if (reader.Open(path)) {
        if (!reader.imageFacts().damage.empty())
            printError(reader.imageFacts().damage);
        return kExitOk;
    }
    if ((reader.lastError() == EACCES || reader.lastError() == EPERM) &&
        !platform::runningAsRoot()) {
        // Raw devices are readable by root and the `disk` group only; asking for more than
        // read access would not help, so say what does. Root refused (a container, a
        // security module) gets the system's own reason below.
        printError("reading " + path + " needs root or membership of the 'disk' group");
        return kExitUsage;
    }
    printError("cannot open " + path + ": " + reader.lastErrorText());
    return kExitCannotOpen;
}

}  // namespace lazarine::cli
