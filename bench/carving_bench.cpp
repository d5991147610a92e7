// Measures the carving scan: an image of dense data (SIZE MiB, default 1024) made of the
// carving fixture's real files, each placed on a sector boundary between runs of random
// bytes (which look like the compressed media that fills real cards), is written, read
// once so that it sits in the page cache, then carved with the default signature set.
// Prints MB/s, the finds and how many of the placed files came back at their exact
// offset and size. When photorec is installed it carves the same image in the same run,
// and its time is printed beside ours.
//
// With "dense" as a third argument the image begins with 2 MiB each of PDF, ZIP and ID3
// headers, one on every sector (the first sector of the fixture's files of those types,
// repeated): starts that no end follows, which must not make the scan slow.
//
//   carving_bench [SIZE_MIB] [PATH] [dense]   (CARVING_BENCH_KEEP=1 keeps the image)

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "core/job_control.h"
#include "disk/reader.h"
#include "raw/carved_save.h"
#include "raw/carving_engine.h"
#include "raw/signature_file.h"

using namespace lazarine;
using namespace lazarine::bench;

namespace {

struct Template {
    std::vector<uint8_t> bytes;
};

// The fixture card's files, cut out of the unpacked card by the manifest's offsets.
std::vector<Template> fixtureFiles() {
    const std::string dir = LAZARINE_FIXTURE_DIR;
    std::string command = "xz -dc '" + dir + "/carving-card.img.xz'";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<uint8_t> card;
    if (pipe) {
        std::vector<uint8_t> block(1 << 20);
        size_t n;
        while ((n = fread(block.data(), 1, block.size(), pipe)) > 0)
            card.insert(card.end(), block.begin(), block.begin() + static_cast<long>(n));
        pclose(pipe);
    }
    nlohmann::json manifest = nlohmann::json::parse(std::ifstream(dir + "/manifest.json"));
    std::vector<Template> out;
    for (const auto& image : manifest.at("images")) {
        if (image.at("image") != "carving-card.img")
            continue;
        for (const auto& f : image.at("partitions").at(0).at("files")) {
            uint64_t at = f.at("offset"), size = f.at("size");
            if (at + size <= card.size())
                out.push_back({{card.begin() + static_cast<long>(at),
                                card.begin() + static_cast<long>(at + size)}});
        }
    }
    return out;
}

// Files of the types the fixture card lacks, made on the spot by real encoders: a program
// of this machine (ELF), a gzip stream from zlib, and text of several kinds.
std::vector<Template> madeFiles() {
    std::vector<Template> out;
    std::ifstream program("/usr/bin/true", std::ios::binary);
    std::vector<uint8_t> elf{std::istreambuf_iterator<char>(program), {}};
    if (!elf.empty())
        out.push_back({elf});
    std::string plain;
    for (int i = 0; i < 400; ++i)
        plain += "line " + std::to_string(i) + " of a log that compresses well\n";
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(plain.size())) + 64);
    z_stream z{};
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) == Z_OK) {
        z.next_in = reinterpret_cast<Bytef*>(plain.data());
        z.avail_in = static_cast<uInt>(plain.size());
        z.next_out = packed.data();
        z.avail_out = static_cast<uInt>(packed.size());
        if (deflate(&z, Z_FINISH) == Z_STREAM_END) {
            packed.resize(z.total_out);
            out.push_back({packed});
        }
        deflateEnd(&z);
    }
    for (const std::string& text :
         {std::string("<!doctype html>\n<html><head><title>Notes</title></head><body><p>Holiday "
                      "plans for the summer, with the list of places.</p></body></html>\n"),
          std::string("{\n  \"name\": \"photo.jpg\",\n  \"size\": 2400,\n  \"tags\": [\"holiday\", "
                      "\"sea\", \"family\"]\n}\n"),
          std::string("date,place,amount\n2021-07-14,harbour,12.50\n2021-07-15,museum,8.00\n"
                      "2021-07-16,beach,0.00\n")}) {
        out.push_back({{text.begin(), text.end()}});
    }
    return out;
}

uint64_t nextRandom(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

}  // namespace

int main(int argc, char** argv) {
    const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    const std::filesystem::path image = argc > 2 ? argv[2] : "/tmp/lazarine-carving-bench.img";
    const uint64_t total = mib << 20;
    const bool dense = argc > 3 && std::strcmp(argv[3], "dense") == 0;

    std::vector<Template> files = fixtureFiles();
    for (Template& t : madeFiles())
        files.push_back(std::move(t));
    if (files.empty()) {
        std::fprintf(stderr, "carving_bench: the carving fixture could not be read\n");
        return 1;
    }
    std::set<std::pair<int64_t, int64_t>> placed;
    auto t0 = Clock::now();
    {
        std::ofstream out(image, std::ios::binary | std::ios::trunc);
        std::vector<uint8_t> block;
        uint64_t state = 0x9E3779B97F4A7C15ull;
        uint64_t at = 0;
        size_t next = 0;
        for (const char* magic : {"%PDF", "PK\x03\x04", "ID3"}) {
            if (!dense)
                break;
            const Template* header = nullptr;
            for (const Template& t : files)
                if (t.bytes.size() >= 512 &&
                    std::memcmp(t.bytes.data(), magic, std::strlen(magic)) == 0)
                    header = &t;
            if (header == nullptr)
                continue;
            for (uint64_t k = 0; k < (2u << 20) && at < total; k += 512, at += 512)
                out.write(reinterpret_cast<const char*>(header->bytes.data()), 512);
        }
        while (at < total) {
            // Random bytes for 16 KiB to 2 MiB, then one file, each on a sector boundary.
            uint64_t filler = (16 << 10) + nextRandom(state) % (2 << 20);
            filler = std::min(filler / 512 * 512, total - at);
            block.resize(filler);
            for (size_t i = 0; i + 8 <= block.size(); i += 8) {
                uint64_t v = nextRandom(state);
                std::memcpy(block.data() + i, &v, 8);
            }
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<long>(block.size()));
            at += filler;
            const std::vector<uint8_t>& f = files[next++ % files.size()].bytes;
            uint64_t room = (f.size() + 511) / 512 * 512;
            if (at + room > total)
                break;
            block.assign(room, 0);
            std::copy(f.begin(), f.end(), block.begin());
            // The slack after a file holds random bytes too, as a reused cluster does.
            for (size_t i = f.size(); i < block.size(); ++i)
                block[i] = static_cast<uint8_t>(nextRandom(state));
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<long>(block.size()));
            placed.emplace(static_cast<int64_t>(at), static_cast<int64_t>(f.size()));
            at += room;
        }
        if (at < total) {
            block.assign(total - at, 0x5A);
            out.write(reinterpret_cast<const char*>(block.data()), static_cast<long>(block.size()));
        }
    }
    std::printf("image: %llu MiB%s, %zu files placed, written in %.2f s\n",
                static_cast<unsigned long long>(mib), dense ? " with 6 MiB of dense headers" : "",
                placed.size(), since(t0));

    FileReadSeek reader;
    if (!reader.Open(image.string()))
        return 1;
    {
        // Read once so that both carvers start from the page cache.
        std::vector<uint8_t> warm(8 << 20);
        for (uint64_t at = 0; at < total; at += warm.size())
            reader.ReadAbsolute(at, warm.data(), warm.size());
    }

    {
        // The ceiling on this machine: the same reads with nothing done to the bytes.
        std::vector<uint8_t> buffer(8 << 20);
        auto t = Clock::now();
        for (uint64_t at = 0; at < total; at += buffer.size())
            reader.ReadAbsolute(at, buffer.data(), buffer.size());
        double s = since(t);
        std::printf("plain reads:    %.3f s, %.0f MB/s\n", s, static_cast<double>(total) / 1e6 / s);
    }

    raw::myJpg engine;
    raw::SignatureLoad load =
        raw::loadSignatureFile(LAZARINE_DEFAULT_SIGNATURES, raw::SignatureFileKind::Default);
    for (const raw::SignatureRecord& r : load.records) {
        std::string error;
        engine.addRecord(r, error);
    }
    engine.setScanInputs(reader, 0, reader.sizeBytes());
    NullReporter reporter;
    JobControl control;
    auto t1 = Clock::now();
    engine.scan(reporter, control);
    double seconds = since(t1);
    size_t exact = 0;
    std::set<int64_t> starts;
    for (const raw::CarveFind& f : engine.finds()) {
        exact += placed.count({f.item.start, f.item.size});
        starts.insert(f.item.start);
    }
    if (std::getenv("CARVING_BENCH_VERBOSE")) {
        for (const raw::CarveFind& f : engine.finds()) {
            auto it = placed.lower_bound({f.item.start, 0});
            if (it == placed.end() || *it != std::make_pair(f.item.start, f.item.size))
                std::printf(
                    "  find %s size %lld, placed %lld\n", f.text.c_str(), (long long)f.item.size,
                    it != placed.end() && it->first == f.item.start ? (long long)it->second : -1LL);
        }
        for (const auto& p : placed)
            if (!starts.count(p.first))
                std::printf("  missed %lld size %lld\n", (long long)p.first, (long long)p.second);
    }
    std::printf("lazarine carve: %.3f s, %.0f MB/s, %zu finds, %zu of %zu placed files exact\n",
                seconds, static_cast<double>(total) / 1e6 / seconds, engine.finds().size(), exact,
                placed.size());
    {
        // With output: every find written into a folder, as photorec always does.
        const std::filesystem::path out = image.string() + ".lazarine";
        std::filesystem::remove_all(out);
        std::filesystem::create_directories(out);
        std::string error;
        std::optional<platform::OutputFolder> folder = platform::OutputFolder::open(out, error);
        auto t3 = Clock::now();
        JobControl saveControl;
        SaveTotals totals =
            folder ? raw::saveCarvedFinds(engine, reader, 0, *folder, {}, reporter, saveControl)
                   : SaveTotals{};
        const double withOutput = seconds + since(t3);
        std::printf("lazarine carve with output: %.3f s, %.0f MB/s, %llu files written\n",
                    withOutput, static_cast<double>(total) / 1e6 / withOutput,
                    static_cast<unsigned long long>(totals.saved));
        std::filesystem::remove_all(out);
    }

    if (std::system("command -v photorec >/dev/null 2>&1") == 0) {
        std::filesystem::path out = image.string() + ".photorec";
        std::filesystem::remove_all(out);
        // photorec writes its log into the current folder: run it beside the image.
        std::string command = "cd '" + image.parent_path().string() + "' && photorec /log /d '" +
                              out.string() + "' /cmd '" + image.string() +
                              "' partition_none,fileopt,everything,enable,search >/dev/null 2>&1";
        auto t2 = Clock::now();
        int rc = std::system(command.c_str());
        double other = since(t2);
        size_t recovered = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(
                 std::filesystem::path(out.string() + ".1"), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            recovered += it->is_regular_file() && it->path().filename() != "report.xml";
        }
        std::printf("photorec:       %.3f s, %.0f MB/s, %zu files (exit %d)\n", other,
                    static_cast<double>(total) / 1e6 / other, recovered, WEXITSTATUS(rc));
        std::filesystem::remove_all(out.string() + ".1", ec);
        std::filesystem::remove(image.parent_path() / "photorec.log", ec);
    } else {
        std::printf("photorec:       not installed (package testdisk)\n");
    }
    // CARVING_BENCH_KEEP keeps the image, to time other commands on it.
    if (std::getenv("CARVING_BENCH_KEEP") == nullptr)
        std::filesystem::remove(image);
    return 0;
}
