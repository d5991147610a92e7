// Measures the ext standard scan on an image made by real tools (scripts/ext-bench-image:
// a 1 GiB ext4 volume whose folder /many holds 100,000 small files, every third removed),
// side by side with `debugfs -R "ls -d -l /many"` and `fls -r` on the same image when
// those tools are installed. Prints seconds, live and deleted names, and the ratios.
//
//   ext_scan_bench [IMAGE]      (default /tmp/lazarine-ext-bench.img; made when missing,
//                                which needs root)

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/wait.h>

#include "bench_support.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "disk/volume.h"
#include "fs/ext/ext.h"

using namespace lazarine::bench;

namespace {

// Seconds a shell command takes, its output discarded, and its exit status.
double timeCommand(const std::string& command, int* status = nullptr) {
    auto t = Clock::now();
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    if (status)
        *status = rc == -1 ? -1 : WEXITSTATUS(rc);
    return since(t);
}

bool haveTool(const char* tool) {
    return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path image = argc > 1 ? argv[1] : "/tmp/lazarine-ext-bench.img";
    if (!std::filesystem::exists(image)) {
        const std::string make =
            std::string(LAZARINE_SOURCE_DIR) + "/scripts/ext-bench-image " + image.string();
        std::printf("making %s (root, loop mount; several minutes)\n", image.c_str());
        if (std::system(make.c_str()) != 0) {
            std::printf("could not make the image: run %s as root\n", make.c_str());
            return 0;
        }
    }

    lazarine::FileReadSeek reader;
    if (!reader.Open(image.string()))
        return 1;
    lazarine::VolumeRow row;
    row.fileSystem = "extX";
    row.sectorCount = reader.sizeBytes() / 512;
    lazarine::NullReporter reporter;
    lazarine::JobControl control;
    lazarine::ext2Class parser(lazarine::Volume(reader, row));
    auto t = Clock::now();
    parser.scan(lazarine::ScanRequest{}, reporter, control);
    const double scanSeconds = since(t);
    uint64_t live = 0, deleted = 0;
    for (const lazarine::Entry& e : parser.entries().entries()) {
        if (e.parent == lazarine::kNoParent)
            continue;
        (e.isDeleted() ? deleted : live) += 1;
    }
    std::printf("lazarine ext scan:        %.3f s, %llu live and %llu deleted names listed\n",
                scanSeconds, static_cast<unsigned long long>(live),
                static_cast<unsigned long long>(deleted));
    const std::string quoted = "'" + image.string() + "'";
    if (haveTool("debugfs")) {
        const double s = timeCommand("debugfs -R 'ls -d -l /many' " + quoted);
        std::printf("debugfs ls -d -l /many:   %.3f s (lazarine/debugfs = %.2f)\n", s,
                    scanSeconds / s);
    }
    if (haveTool("fls")) {
        int status = 0;
        const double s = timeCommand("fls -r " + quoted, &status);
        std::printf("fls -r:                   %.3f s (exit status %d)\n", s, status);
    }
    return 0;
}
