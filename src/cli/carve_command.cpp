// lazarine-cli carve / signatures: raw recovery of a byte range by file signatures, and
// the signature files that drive it.

#include <cstdio>

#include <nlohmann/json.hpp>

#include "cli/cli_reporter.h"
#include "cli/commands.h"
#include "cli/selection.h"
#include "core/display_format.h"
#include "core/safe_text.h"
#include "disk/partition.h"
#include "platform/output_folder.h"
#include "raw/carved_save.h"
#include "raw/carving_engine.h"
#include "raw/signature_file.h"
#include "scan/formats.h"

namespace lazarine::cli {

namespace {

// Parsed carve arguments. The CLI11 options in registerCarveCommands fill them, and runCarve reads
// them once when the subcommand's callback fires.
struct CarveOptions {
    std::string target;
    std::string outputFolder;
    SelectionOptions selection;
    std::string signatures;
    bool noDefaults = false;
    bool list = false;
    bool json = false;
    std::string names = "offset";  // or "metadata"
};

// Parsed signatures arguments. With add set, fields describe the one record to append to file;
// without it, file is only listed.
struct SignaturesOptions {
    std::string file;
    bool add = false;
    raw::EditorFields fields;
};

// The byte range to carve: the whole target unless a partition or start sector is given.
// A file system need not be recognised there: carving is for when it is gone.
bool carveRange(FileReadSeek& reader, const SelectionOptions& options, uint64_t& start,
                uint64_t& length, std::string& error) {
    // Starts with the whole target. A partition index takes precedence over a start sector when
    // both are given, and the result is then clamped to the bytes the target holds.
    const uint64_t device = reader.sizeBytes();
    start = 0;
    length = device;
    if (options.partition >= 0) {
        // The partition table is read with a local job control and a NullReporter instead of the
        // command's own reporter.
        JobControl control;
        NullReporter quiet;
        Partition partition(quiet, control, volumeProbes());
        partition.ReadPartitionTable(reader);
        // The index counts the rows found from zero: with three rows, partition 3 is refused and
        // the message says 3 were found.
        if (static_cast<size_t>(options.partition) >= partition.rows.size()) {
            error = "there is no partition " + std::to_string(options.partition) + " (" +
                    std::to_string(partition.rows.size()) +
                    " found; see 'lazarine-cli partitions')";
            return false;
        }
        const VolumeRow& row = partition.rows[static_cast<size_t>(options.partition)];
        // A negative start sector is treated as zero before it is turned into a byte offset.
        start = static_cast<uint64_t>(std::max<int64_t>(row.startSector, 0)) * kSectorSize;
        length = volumeRowBytes(row);
    } else if (options.start >= 0) {
        start = static_cast<uint64_t>(options.start) * kSectorSize;
        // With a size in MiB the length is that many times 2^20, so 3 gives 3,145,728 bytes. With
        // no size it is left unbounded, and the clamp below cuts it at the end of the target.
        length = options.sizeMib > 0 ? static_cast<uint64_t>(options.sizeMib) << 20 : UINT64_MAX;
    }
    // Refusing a start at or past the end also keeps device minus start from wrapping around in
    // the clamp.
    if (start >= device) {
        error = "the range begins beyond the end of the target";
        return false;
    }
    length = std::min(length, device - start);
    return true;
}

// Loads the default set (unless turned off) and the named file into the engine.
int loadRecords(const CarveOptions& options, raw::myJpg& engine) {
    // Feeds every record of one load into the engine and stops at the first one it rejects,
    // printing the engine's reason.
    auto add = [&](const raw::SignatureLoad& load) {
        for (const raw::SignatureRecord& record : load.records) {
            std::string error;
            if (!engine.addRecord(record, error)) {
                printError(error);
                return false;
            }
        }
        return true;
    };
    if (!options.noDefaults) {
        std::filesystem::path path = raw::defaultSignatureFilePath();
        raw::SignatureLoad load = raw::loadSignatureFile(path, raw::SignatureFileKind::Default);
        // A default file that is not valid is reported and skipped; the user's still counts.
        if (load.refused)
            printError(path.string() + ": " + load.message);
        if (!add(load))
            return kExitUsage;
    }
    if (!options.signatures.empty()) {
        raw::SignatureLoad load =
            raw::loadSignatureFile(options.signatures, raw::SignatureFileKind::User);
        if (load.refused) {
            printError(options.signatures + ": " + load.message);
            // A user file that cannot be opened gives the cannot-open status; any other refusal is
            // a usage error.
            return load.message == raw::kCannotOpenText ? kExitCannotOpen : kExitUsage;
        }
        if (!add(load))
            return kExitUsage;
    }
    // Zero records can come from --no-defaults without --signatures, or from files that load but
    // hold no records.
    if (engine.recordCount() == 0) {
        printError(
            "no signatures to search for (the default set is missing or turned off, and "
            "no --signatures file was given)");
        return kExitUsage;
    }
    return kExitOk;
}

// Prints the finds either as one JSON array in engine order or as a text listing grouped by
// category, leaving out empty categories. Returns false when stdout could not take the output.
bool printFinds(const raw::myJpg& engine, bool json) {
    if (json) {
        nlohmann::json out = nlohmann::json::array();
        for (const raw::CarveFind& f : engine.finds()) {
            // f.category is used as an index into the engine's category list to fetch its text.
            out.push_back({{"offset", f.item.start},
                           {"size", f.item.size},
                           {"extension", f.extension},
                           {"category", engine.categories()[f.category].text},
                           {"name", f.text}});
        }
        // The replace handler substitutes invalid UTF-8 coming from on-disk names, instead of
        // letting dump throw.
        std::puts(out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
    } else {
        for (const raw::CarveCategory& c : engine.categories()) {
            if (c.count == 0)
                continue;
            std::printf("%s\n", terminalText(c.label()).c_str());
            // Each category holds indices into the engine's finds, which are looked up here.
            for (size_t i : c.finds) {
                const raw::CarveFind& f = engine.finds()[i];
                std::printf("  %-24s %lld bytes\n", terminalText(f.text).c_str(),
                            static_cast<long long>(f.item.size));
            }
        }
    }
    // A failed flush or a set error flag, as with a closed pipe or a full disk, becomes the
    // write-error exit in runCarve.
    return std::fflush(stdout) == 0 && !std::ferror(stdout);
}

int runCarve(const CarveOptions& options, const GlobalOptions& global) {
    // Without --list there must be somewhere to save. --json alone still saves, so it needs OUTDIR
    // too.
    if (!options.list && options.outputFolder.empty()) {
        printError("carve needs an OUTDIR, or --list to print the finds only");
        return kExitUsage;
    }
    std::string error;
    std::string path = resolveTarget(options.target, error);
    if (path.empty()) {
        printError(error);
        return kExitCannotOpen;
    }
    if (!options.list) {
        // Writing onto the disk being carved would overwrite the very data sought.
        std::string why;
        if (platform::outputIsOnDevice(options.outputFolder, path, why)) {
            printError(why);
            return kExitUsage;
        }
    }
    // Signatures are loaded before the target is opened, so a bad signature file fails before the
    // device is read.
    raw::myJpg engine;
    if (int code = loadRecords(options, engine); code != kExitOk)
        return code;
    FileReadSeek reader;
    if (int code = openTarget(reader, path); code != kExitOk)
        return code;
    uint64_t start = 0;
    uint64_t length = 0;
    // A range outside the target is reported with the no-volume status, the same as a selection
    // with nothing to scan.
    if (!carveRange(reader, options.selection, start, length, error)) {
        printError(error);
        return kExitNoVolume;
    }
    CliReporter reporter(global.quiet);
    JobControl control;
    reporter.setStatus("Processing.....");
    engine.setScanInputs(reader, start, length);
    engine.scan(reporter, control);
    reporter.finish();
    // --json prints the listing to stdout and then, unless --list is also set, goes on to save.
    // With --json the totals line below goes to stderr, which keeps stdout a single JSON document.
    if (options.list || options.json) {
        if (!printFinds(engine, options.json)) {
            printError("cannot write the listing: the output was refused");
            return kExitWriteError;
        }
        if (options.list)
            return kExitOk;
    }
    std::optional<platform::OutputFolder> top =
        platform::OutputFolder::open(options.outputFolder, error);
    if (!top) {
        printError("cannot open the output folder " + options.outputFolder + ": " + error);
        return kExitWriteError;
    }
    // Any names value other than metadata falls back to offset naming.
    const raw::CarveNaming naming =
        options.names == "metadata" ? raw::CarveNaming::Metadata : raw::CarveNaming::Offset;
    SaveTotals totals =
        raw::saveCarvedFinds(engine, reader, start, *top, {}, reporter, control, naming);
    reporter.finish();
    for (const std::string& line : totals.failures)
        printError("failed: " + line);
    for (const std::string& line : totals.damages)
        printError("damaged: " + line);
    std::fprintf(options.json ? stderr : stdout, "%s, into %s\n",
                 raw::carvedTotalsText(totals).c_str(), options.outputFolder.c_str());
    // Failed saves outrank damaged ones: a run with both exits with the read-error status, and
    // damage alone gives the unreadable status.
    if (totals.failed != 0)
        return kExitReadError;
    return totals.damaged != 0 ? kExitUnreadable : kExitOk;
}

// Formats bytes as upper-case two-digit hex joined by commas, the form --start and --end take. For
// example, {0x1A, 0x2B, 0x03} becomes 1A,2B,03, and an empty span gives an empty string.
std::string byteList(std::span<const uint8_t> bytes) {
    std::string text;
    for (uint8_t b : bytes)
        text += (text.empty() ? "" : ",") + printfText("%02X", b);
    return text;
}

int runSignatures(const SignaturesOptions& options) {
    if (options.add) {
        // A missing file counts as length 0. Errors from exists and file_size are dropped, and the
        // length goes to recordFromEditor along with the fields.
        std::error_code ignored;
        uint64_t length = std::filesystem::exists(options.file, ignored)
                              ? std::filesystem::file_size(options.file, ignored)
                              : 0;
        std::string error;
        std::optional<raw::SignatureRecord> record =
            raw::recordFromEditor(options.fields, length, error);
        if (!record) {
            printError(error);
            return kExitUsage;
        }
        auto bytes = raw::encodeSignatureRecord(*record);
        platform::OutputFile out;
        // The encoded record is appended to the end of the file. A failed open, write or close
        // each gives the same message and the write-error status.
        if (!out.appendTo(options.file) || !out.write(bytes.data(), bytes.size()) || !out.close()) {
            printError("file can not be created");
            return kExitWriteError;
        }
        std::printf("%s\n", raw::kRecordSavedText);
        return kExitOk;
    }
    raw::SignatureLoad load = raw::loadSignatureFile(options.file, raw::SignatureFileKind::User);
    if (load.refused) {
        printError(options.file + ": " + load.message);
        return load.message == raw::kCannotOpenText ? kExitCannotOpen : kExitUsage;
    }
    // Prints each record on one line with its index from zero, its patterns passed through
    // byteList, and its extension and category escaped for the terminal.
    for (size_t i = 0; i < load.records.size(); ++i) {
        const raw::SignatureRecord& r = load.records[i];
        std::printf(
            "%zu %s start=%s end=%s size-offset=%d size-length=%d includes-header=%d "
            "header-size=%d skip=%lld approx=%lld category=%s\n",
            i, terminalText(raw::extensionText(r)).c_str(), byteList(r.startPattern()).c_str(),
            byteList(r.endPattern()).c_str(), r.sizeFieldOffset, r.sizeFieldLength,
            r.sizeIncludesHeader, r.headerSize, static_cast<long long>(r.skipSize),
            static_cast<long long>(r.approxFileSize), terminalText(raw::categoryText(r)).c_str());
    }
    return kExitOk;
}

}  // namespace

void registerCarveCommands(CLI::App& app, GlobalOptions& global) {
    // The options live in a shared_ptr captured by the callback, so they outlive this function and
    // stay the same object CLI11 fills while parsing.
    auto carve = std::make_shared<CarveOptions>();
    CLI::App* cmd = app.add_subcommand(
        "carve", "Find files by their signatures in raw sectors and save them into OUTDIR");
    cmd->add_option("TARGET", carve->target, "Device path, image file, or drive number")
        ->required();
    cmd->add_option("OUTDIR", carve->outputFolder, "Output folder (one sub-folder per category)");
    addSelectionOptions(*cmd, carve->selection);
    cmd->add_option("--signatures", carve->signatures, "A signature file to use as well");
    cmd->add_flag("--no-defaults", carve->noDefaults, "Do not load the default signature set");
    cmd->add_flag("--list", carve->list, "Print the finds without writing them");
    cmd->add_flag("--json", carve->json, "Print the finds as one JSON array");
    cmd->add_option("--names", carve->names,
                    "Name saved files by their offset (597504.jpg) or, where they record it, by "
                    "their metadata (2021-07-14 10.22.31 Canon EOS 80D.jpg)")
        ->check(CLI::IsMember({"offset", "metadata"}))
        ->default_str("offset");
    // The callback runs when carve is the chosen subcommand, and it stores its status in
    // global.exitCode.
    cmd->callback([carve, &global] { global.exitCode = runCarve(*carve, global); });

    auto sigs = std::make_shared<SignaturesOptions>();
    cmd = app.add_subcommand("signatures", "Print a signature file's records, or append one");
    cmd->add_option("FILE", sigs->file, "Signature file")->required();
    // --add is a flag; without it the editor options are parsed but not used, since runSignatures
    // only lists the file.
    cmd->add_flag("--add", sigs->add, "Append one record made from the options below");
    cmd->add_option("--ext", sigs->fields.extension, "File extension, without the dot");
    cmd->add_option("--start", sigs->fields.startSignature,
                    "Start bytes: hexadecimal, comma-separated");
    cmd->add_option("--end", sigs->fields.endSignature, "End bytes (optional)");
    cmd->add_option("--size-offset", sigs->fields.sizeFieldOffset,
                    "Offset of a size field in the header");
    cmd->add_option("--size-length", sigs->fields.sizeFieldLength, "Bytes of the size field");
    cmd->add_flag("--includes-header", sigs->fields.sizeIncludesHeader,
                  "The size includes the header");
    cmd->add_option("--header-size", sigs->fields.headerSize, "Header size in bytes");
    cmd->add_option("--skip", sigs->fields.skipSize, "Bytes the scan may skip after a find");
    cmd->add_option("--approx", sigs->fields.approxFileSize, "Approximate file size in bytes");
    cmd->add_option("--category", sigs->fields.category, "Category the finds are listed under");
    cmd->callback([sigs, &global] { global.exitCode = runSignatures(*sigs); });
}

}  // namespace lazarine::cli
