// Measures what the listings of `lazarine-cli scan` cost on top of the scan: a synthetic
// NTFS volume with one folder of FILES files (default 100,000), every third deleted, is
// written to an image file, then lazarine-cli runs on it as a child process for the top
// level alone, --recursive, --json and --jsonl, its output thrown away. Prints the best
// wall time of RUNS runs (default 3) and the child's peak resident memory, and the ratios
// of --json to --recursive.
//
//   cli_scan_bench [FILES] [RUNS] [IMAGE] [CLI]

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../tests/support/ntfs_builder.h"
#include "bench_support.h"

using namespace lazarine::bench;

namespace {

struct RunFigures {
    double seconds = 0;
    long peakKib = 0;
    bool ok = false;
};

// Runs `cli -q scan IMAGE extra...` with stdout and stderr on /dev/null.
RunFigures runCli(const std::string& cli, const std::string& image,
                  const std::vector<std::string>& extra) {
    std::vector<std::string> args = {cli, "-q", "scan", image};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    RunFigures figures;
    auto start = Clock::now();
    pid_t child = ::fork();
    if (child == 0) {
        int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    if (child < 0)
        return figures;
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return figures;
    figures.seconds = since(start);
    figures.peakKib = usage.ru_maxrss;
    figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t files = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::filesystem::path image = argc > 3 ? argv[3] : "/tmp/lazarine-cli-bench.img";
    const std::string cli = argc > 4 ? argv[4] : LAZARINE_CLI_PATH;

    auto t0 = Clock::now();
    {
        lazarine::testing::NtfsBuilder b;
        std::vector<uint8_t> small(48, 's');
        uint64_t big = b.addDirectory("big", lazarine::testing::NtfsBuilder::kRoot);
        for (uint64_t i = 0; i < files; ++i) {
            lazarine::testing::NtfsFileOptions options;
            if (i % 3 == 2)
                options.markDeleted();
            b.addFile("file" + std::to_string(i) + ".txt", big, small, options);
        }
        std::vector<uint8_t> bytes = b.build();
        writeImage(image, bytes);
        std::printf("built %llu files (every third deleted), %.0f MiB image in %.2f s\n",
                    static_cast<unsigned long long>(files),
                    static_cast<double>(bytes.size()) / 1048576.0, since(t0));
    }

    struct Mode {
        const char* name;
        std::vector<std::string> extra;
        RunFigures best;
    };
    std::vector<Mode> modes = {{"scan (top level)", {}, {}},
                               {"scan --recursive", {"--recursive"}, {}},
                               {"scan --json", {"--json"}, {}},
                               {"scan --jsonl", {"--jsonl"}, {}}};
    for (Mode& mode : modes) {
        for (int r = 0; r < runs; ++r) {
            RunFigures f = runCli(cli, image.string(), mode.extra);
            if (!f.ok) {
                mode.best.ok = false;
                break;
            }
            if (r == 0 || f.seconds < mode.best.seconds)
                mode.best.seconds = f.seconds;
            mode.best.peakKib = std::max(mode.best.peakKib, f.peakKib);
            mode.best.ok = true;
        }
        if (!mode.best.ok) {
            // An older lazarine-cli given as CLI may lack a mode.
            std::printf("%-18s failed\n", mode.name);
            continue;
        }
        std::printf("%-18s %7.3f s  peak %7.1f MiB\n", mode.name, mode.best.seconds,
                    static_cast<double>(mode.best.peakKib) / 1024.0);
    }
    const RunFigures& recursive = modes[1].best;
    const RunFigures& json = modes[2].best;
    if (recursive.ok && json.ok) {
        const double timeRatio = json.seconds / recursive.seconds;
        const double memoryRatio =
            static_cast<double>(json.peakKib) / static_cast<double>(recursive.peakKib);
        std::printf(
            "--json / --recursive: %.2fx the time, %.2fx the peak memory (target: under "
            "2x each) %s\n",
            timeRatio, memoryRatio, timeRatio < 2 && memoryRatio < 2 ? "met" : "NOT MET");
    }
    std::filesystem::remove(image);
    return 0;
}
