// Container image formats read through the libraries made for them: the medium they hold
// is presented as plain bytes, so that every scan reads it as it reads a device.

#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "core/bytes.h"
#include "core/digest.h"
#include "disk/image_source.h"
#include "platform/device.h"
#include "platform/shared_library.h"

namespace lazarine {

namespace {

// The calls made into each image library, found in it when it is first needed.
#define LAZARINE_EWF_CALLS(X)                      \
    X(libewf_error_free)                           \
    X(libewf_error_sprint)                         \
    X(libewf_glob)                                 \
    X(libewf_glob_free)                            \
    X(libewf_handle_close)                         \
    X(libewf_handle_free)                          \
    X(libewf_handle_get_bytes_per_sector)          \
    X(libewf_handle_get_checksum_error)            \
    X(libewf_handle_get_md5_hash)                  \
    X(libewf_handle_get_media_size)                \
    X(libewf_handle_get_number_of_checksum_errors) \
    X(libewf_handle_get_utf8_hash_value)           \
    X(libewf_handle_get_utf8_header_value)         \
    X(libewf_handle_initialize)                    \
    X(libewf_handle_open)                          \
    X(libewf_handle_read_random)                   \
    X(libewf_handle_segment_files_corrupted)
#define LAZARINE_VMDK_CALLS(X)               \
    X(libvmdk_error_free)                    \
    X(libvmdk_error_sprint)                  \
    X(libvmdk_handle_close)                  \
    X(libvmdk_handle_free)                   \
    X(libvmdk_handle_get_media_size)         \
    X(libvmdk_handle_initialize)             \
    X(libvmdk_handle_open)                   \
    X(libvmdk_handle_open_extent_data_files) \
    X(libvmdk_handle_read_buffer_at_offset)
#define LAZARINE_VHDI_CALLS(X)     \
    X(libvhdi_error_free)          \
    X(libvhdi_error_sprint)        \
    X(libvhdi_file_close)          \
    X(libvhdi_file_free)           \
    X(libvhdi_file_get_disk_type)  \
    X(libvhdi_file_get_file_type)  \
    X(libvhdi_file_get_media_size) \
    X(libvhdi_file_initialize)     \
    X(libvhdi_file_open)           \
    X(libvhdi_file_read_buffer_at_offset)
#define LAZARINE_QCOW_CALLS(X)                     \
    X(libqcow_error_free)                          \
    X(libqcow_error_sprint)                        \
    X(libqcow_file_close)                          \
    X(libqcow_file_free)                           \
    X(libqcow_file_get_media_size)                 \
    X(libqcow_file_get_utf8_backing_filename_size) \
    X(libqcow_file_initialize)                     \
    X(libqcow_file_open)                           \
    X(libqcow_file_read_buffer_at_offset)

#define LAZARINE_CALL_MEMBER(name) decltype(&::name) name = nullptr;
#define LAZARINE_CALL_BIND(name)                                    \
    name = reinterpret_cast<decltype(name)>(library.symbol(#name)); \
    found = found && name != nullptr;
#define LAZARINE_CALL_TABLE(Table, soname, list)                                       \
    struct Table {                                                                     \
        static constexpr const char* kSoname = soname;                                 \
        list(LAZARINE_CALL_MEMBER) bool bind(const platform::SharedLibrary& library) { \
            bool found = true;                                                         \
            list(LAZARINE_CALL_BIND) return found;                                     \
        }                                                                              \
    };

LAZARINE_CALL_TABLE(EwfCalls, "libewf.so.2", LAZARINE_EWF_CALLS)
LAZARINE_CALL_TABLE(VmdkCalls, "libvmdk.so.1", LAZARINE_VMDK_CALLS)
LAZARINE_CALL_TABLE(VhdiCalls, "libvhdi.so.1", LAZARINE_VHDI_CALLS)
LAZARINE_CALL_TABLE(QcowCalls, "libqcow.so.1", LAZARINE_QCOW_CALLS)

// The table of a library, loaded once in a scope of its own; nullptr, with `error` set,
// when the library cannot be loaded or lacks a call.
template <typename Calls>
const Calls* loadCalls(std::string& error) {
    static platform::SharedLibrary library;
    static Calls table;
    static std::string failure;
    static std::once_flag once;
    std::call_once(once, [] {
        if (!library.open(Calls::kSoname)) {
            failure = library.error();
        } else if (!table.bind(library)) {
            failure = std::string(Calls::kSoname) + " lacks a call this program makes";
        }
    });
    if (!failure.empty()) {
        error = failure;
        return nullptr;
    }
    return &table;
}

// The table of a library already loaded: only called once loadCalls() succeeded for the
// image being read.
template <typename Calls>
const Calls& calls() {
    std::string ignored;
    return *loadCalls<Calls>(ignored);
}

}  // namespace

namespace {

// The last line of a library's error chain: the innermost cause, in its own words.
template <typename Error, typename Sprint, typename Free>
std::string takeErrorText(Error*& error, Sprint sprint, Free release) {
    if (error == nullptr)
        return {};
    char text[1024] = {};
    sprint(error, text, sizeof text - 1);
    release(&error);
    std::string all(text);
    while (!all.empty() && (all.back() == '\n' || all.back() == ' '))
        all.pop_back();
    size_t cut = all.find_last_of('\n');
    return cut == std::string::npos ? all : all.substr(cut + 1);
}

// The calls that differ between the libraries; the rest of an image is the same for all.
struct EwfApi {
    using Calls = EwfCalls;
    using Handle = libewf_handle_t;
    using Error = libewf_error_t;
    static constexpr const char* kName = "EWF";
    static int init(Handle** h, Error** e) {
        return calls<EwfCalls>().libewf_handle_initialize(h, e);
    }
    static void release(Handle** h) { calls<EwfCalls>().libewf_handle_free(h, nullptr); }
    static void close(Handle* h) { calls<EwfCalls>().libewf_handle_close(h, nullptr); }
    static ssize_t read(Handle* h, void* b, size_t n, off64_t at, Error** e) {
        return calls<EwfCalls>().libewf_handle_read_random(h, b, n, at, e);
    }
    static int mediaSize(Handle* h, size64_t* size, Error** e) {
        return calls<EwfCalls>().libewf_handle_get_media_size(h, size, e);
    }
    static std::string errorText(Error*& e) {
        return takeErrorText(e, calls<EwfCalls>().libewf_error_sprint,
                             calls<EwfCalls>().libewf_error_free);
    }
    // Opens every segment file (E01, E02, ...) of the set the first one names.
    static int open(Handle* h, const std::string& path, Error** e) {
        char** names = nullptr;
        int count = 0;
        if (calls<EwfCalls>().libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names,
                                          &count, e) != 1) {
            return -1;
        }
        int result = calls<EwfCalls>().libewf_handle_open(h, names, count, LIBEWF_OPEN_READ, e);
        calls<EwfCalls>().libewf_glob_free(names, count, nullptr);
        return result;
    }
};

struct VmdkApi {
    using Calls = VmdkCalls;
    using Handle = libvmdk_handle_t;
    using Error = libvmdk_error_t;
    static constexpr const char* kName = "VMDK";
    static int init(Handle** h, Error** e) {
        return calls<VmdkCalls>().libvmdk_handle_initialize(h, e);
    }
    static void release(Handle** h) { calls<VmdkCalls>().libvmdk_handle_free(h, nullptr); }
    static void close(Handle* h) { calls<VmdkCalls>().libvmdk_handle_close(h, nullptr); }
    static ssize_t read(Handle* h, void* b, size_t n, off64_t at, Error** e) {
        return calls<VmdkCalls>().libvmdk_handle_read_buffer_at_offset(h, b, n, at, e);
    }
    static int mediaSize(Handle* h, size64_t* size, Error** e) {
        return calls<VmdkCalls>().libvmdk_handle_get_media_size(h, size, e);
    }
    static std::string errorText(Error*& e) {
        return takeErrorText(e, calls<VmdkCalls>().libvmdk_error_sprint,
                             calls<VmdkCalls>().libvmdk_error_free);
    }
    // The descriptor, then the extent files it names (in its own folder).
    static int open(Handle* h, const std::string& path, Error** e) {
        if (calls<VmdkCalls>().libvmdk_handle_open(h, path.c_str(), LIBVMDK_OPEN_READ, e) != 1)
            return -1;
        return calls<VmdkCalls>().libvmdk_handle_open_extent_data_files(h, e);
    }
};

struct VhdiApi {
    using Calls = VhdiCalls;
    using Handle = libvhdi_file_t;
    using Error = libvhdi_error_t;
    static constexpr const char* kName = "VHD";
    static int init(Handle** h, Error** e) {
        return calls<VhdiCalls>().libvhdi_file_initialize(h, e);
    }
    static void release(Handle** h) { calls<VhdiCalls>().libvhdi_file_free(h, nullptr); }
    static void close(Handle* h) { calls<VhdiCalls>().libvhdi_file_close(h, nullptr); }
    static ssize_t read(Handle* h, void* b, size_t n, off64_t at, Error** e) {
        return calls<VhdiCalls>().libvhdi_file_read_buffer_at_offset(h, b, n, at, e);
    }
    static int mediaSize(Handle* h, size64_t* size, Error** e) {
        return calls<VhdiCalls>().libvhdi_file_get_media_size(h, size, e);
    }
    static std::string errorText(Error*& e) {
        return takeErrorText(e, calls<VhdiCalls>().libvhdi_error_sprint,
                             calls<VhdiCalls>().libvhdi_error_free);
    }
    static int open(Handle* h, const std::string& path, Error** e) {
        return calls<VhdiCalls>().libvhdi_file_open(h, path.c_str(), LIBVHDI_OPEN_READ, e);
    }
};

struct QcowApi {
    using Calls = QcowCalls;
    using Handle = libqcow_file_t;
    using Error = libqcow_error_t;
    static constexpr const char* kName = "QCOW";
    static int init(Handle** h, Error** e) {
        return calls<QcowCalls>().libqcow_file_initialize(h, e);
    }
    static void release(Handle** h) { calls<QcowCalls>().libqcow_file_free(h, nullptr); }
    static void close(Handle* h) { calls<QcowCalls>().libqcow_file_close(h, nullptr); }
    static ssize_t read(Handle* h, void* b, size_t n, off64_t at, Error** e) {
        return calls<QcowCalls>().libqcow_file_read_buffer_at_offset(h, b, n, at, e);
    }
    static int mediaSize(Handle* h, size64_t* size, Error** e) {
        return calls<QcowCalls>().libqcow_file_get_media_size(h, size, e);
    }
    static std::string errorText(Error*& e) {
        return takeErrorText(e, calls<QcowCalls>().libqcow_error_sprint,
                             calls<QcowCalls>().libqcow_error_free);
    }
    static int open(Handle* h, const std::string& path, Error** e) {
        return calls<QcowCalls>().libqcow_file_open(h, path.c_str(), LIBQCOW_OPEN_READ, e);
    }
};

template <typename Api>
class LibraryImage : public ImageSource {
public:
    ~LibraryImage() override {
        if (handle_ != nullptr) {
            if (opened_)
                Api::close(handle_);
            Api::release(&handle_);
        }
    }

    bool open(const std::string& path, std::string& error) {
        std::string missing;
        if (loadCalls<typename Api::Calls>(missing) == nullptr) {
            error = openFailure(path, "its library cannot be loaded: " + missing);
            return false;
        }
        typename Api::Error* failure = nullptr;
        if (Api::init(&handle_, &failure) != 1) {
            error = openFailure(path, Api::errorText(failure));
            return false;
        }
        if (Api::open(handle_, path, &failure) != 1) {
            error = openFailure(path, Api::errorText(failure));
            return false;
        }
        opened_ = true;
        size64_t size = 0;
        if (Api::mediaSize(handle_, &size, &failure) != 1) {
            error = openFailure(path, Api::errorText(failure));
            return false;
        }
        if (size == 0) {
            error = "The " + std::string(Api::kName) + " image " + path +
                    " holds no medium: it is damaged or cut short.";
            return false;
        }
        size_ = size;
        facts_.format = Api::kName;
        facts_.segments = {path};
        return true;
    }

    size_t readAt(uint64_t offset, void* buffer, size_t count, int& error) override {
        error = 0;
        if (offset >= size_)
            return 0;
        count = static_cast<size_t>(std::min<uint64_t>(count, size_ - offset));
        std::lock_guard lock(mutex_);
        size_t done = 0;
        auto* out = static_cast<uint8_t*>(buffer);
        // A library may deliver a large read in parts; a failed part ends the read, and the
        // reader above splits it to find the sectors that cannot be served.
        while (done < count) {
            typename Api::Error* failure = nullptr;
            ssize_t got = Api::read(handle_, out + done, count - done,
                                    static_cast<off64_t>(offset + done), &failure);
            if (got <= 0) {
                Api::errorText(failure);  // frees the library's error; the reader names the range
                error = EIO;
                break;
            }
            done += static_cast<size_t>(got);
        }
        return done;
    }

    uint64_t sizeBytes() const override { return size_; }

protected:
    typename Api::Handle* handle_ = nullptr;
    std::mutex mutex_;

private:
    static std::string openFailure(const std::string& path, const std::string& cause) {
        std::string text =
            "The " + std::string(Api::kName) + " image " + path + " cannot be opened";
        return cause.empty() ? text + "." : text + ": " + cause + ".";
    }

    bool opened_ = false;
    uint64_t size_ = 0;
};

// An EWF image also records the medium's hashes and the examiner's notes; and its chunks
// carry checksums, so that a chunk whose data changed is known and reported unreadable
// rather than served as if it were the medium's.
class EwfImage : public LibraryImage<EwfApi> {
public:
    bool open(const std::string& path, std::string& error) {
        if (!LibraryImage<EwfApi>::open(path, error))
            return false;
        char** names = nullptr;
        int count = 0;
        if (calls<EwfCalls>().libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names,
                                          &count, nullptr) == 1) {
            facts_.segments.assign(names, names + count);
            calls<EwfCalls>().libewf_glob_free(names, count, nullptr);
        }
        uint32_t bytesPerSector = 512;
        calls<EwfCalls>().libewf_handle_get_bytes_per_sector(handle_, &bytesPerSector, nullptr);
        bytesPerSector_ = std::max<uint32_t>(bytesPerSector, 1);
        readHashes();
        readNotes();
        if (calls<EwfCalls>().libewf_handle_segment_files_corrupted(handle_, nullptr) == 1) {
            facts_.damage = "The EWF image " + path +
                            " is damaged or cut short: what it still holds is read, the rest "
                            "is unreadable.";
        }
        return true;
    }

    size_t readAt(uint64_t offset, void* buffer, size_t count, int& error) override {
        size_t got = LibraryImage<EwfApi>::readAt(offset, buffer, count, error);
        std::lock_guard lock(mutex_);
        noteChecksumErrors();
        // Serve only the bytes in front of the first damaged chunk that the read touched.
        for (const auto& [start, end] : damaged_) {
            if (start < offset + got && offset < end) {
                error = EIO;
                return start > offset ? static_cast<size_t>(start - offset) : 0;
            }
        }
        return got;
    }

private:
    void noteChecksumErrors() {
        uint32_t count = 0;
        if (calls<EwfCalls>().libewf_handle_get_number_of_checksum_errors(handle_, &count,
                                                                          nullptr) != 1)
            return;
        for (; knownErrors_ < count; ++knownErrors_) {
            uint64_t first = 0, sectors = 0;
            if (calls<EwfCalls>().libewf_handle_get_checksum_error(handle_, knownErrors_, &first,
                                                                   &sectors, nullptr) == 1) {
                damaged_.emplace_back(first * bytesPerSector_, (first + sectors) * bytesPerSector_);
            }
        }
    }

    void readHashes() {
        for (const char* name : {"MD5", "SHA1"}) {
            uint8_t text[256] = {};
            if (calls<EwfCalls>().libewf_handle_get_utf8_hash_value(
                    handle_, reinterpret_cast<const uint8_t*>(name), std::strlen(name), text,
                    sizeof text - 1, nullptr) == 1 &&
                text[0] != 0) {
                facts_.hashes.emplace_back(name, lowerCase(reinterpret_cast<char*>(text)));
            }
        }
        if (facts_.hashes.empty()) {
            uint8_t md5[16] = {};
            if (calls<EwfCalls>().libewf_handle_get_md5_hash(handle_, md5, sizeof md5, nullptr) ==
                1) {
                facts_.hashes.emplace_back("MD5", hexText(md5, sizeof md5));
            }
        }
    }

    void readNotes() {
        static const std::pair<const char*, const char*> kNotes[] = {
            {"examiner_name", "Examiner"},
            {"case_number", "Case number"},
            {"evidence_number", "Evidence number"},
            {"description", "Description"},
            {"notes", "Notes"},
            {"acquiry_date", "Acquired"},
            {"acquiry_software", "Acquired with"},
            {"acquiry_software_version", "Acquisition software version"},
            {"model", "Model"},
            {"serial_number", "Serial number"}};
        for (const auto& [identifier, label] : kNotes) {
            uint8_t text[1024] = {};
            if (calls<EwfCalls>().libewf_handle_get_utf8_header_value(
                    handle_, reinterpret_cast<const uint8_t*>(identifier), std::strlen(identifier),
                    text, sizeof text - 1, nullptr) == 1 &&
                text[0] != 0) {
                facts_.notes.emplace_back(label, reinterpret_cast<char*>(text));
            }
        }
    }

    static std::string lowerCase(std::string text) {
        for (char& c : text)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    }

    uint32_t bytesPerSector_ = 512;
    uint32_t knownErrors_ = 0;
    std::vector<std::pair<uint64_t, uint64_t>> damaged_;  // byte ranges [start, end)
};

// A differencing VHD holds only the changes to a parent image, which is not opened here:
// its blocks that the parent holds would read as missing.
class VhdiImage : public LibraryImage<VhdiApi> {
public:
    bool open(const std::string& path, std::string& error) {
        if (!LibraryImage<VhdiApi>::open(path, error))
            return false;
        int type = 0;
        if (calls<VhdiCalls>().libvhdi_file_get_file_type(handle_, &type, nullptr) == 1 &&
            type == LIBVHDI_FILE_TYPE_VHDX) {
            facts_.format = "VHDX";
        }
        uint32_t disk = 0;
        if (calls<VhdiCalls>().libvhdi_file_get_disk_type(handle_, &disk, nullptr) == 1 &&
            disk == LIBVHDI_DISK_TYPE_DIFFERENTIAL) {
            error = "The " + facts_.format + " image " + path +
                    " holds only the changes to a parent image; open the parent image instead.";
            return false;
        }
        return true;
    }
};

// Where a QCOW2 image keeps each cluster of its medium, read from the file itself: the
// library sizes its buffer to what the file still holds but copies a whole cluster, so a
// cluster that a cut-short file holds only in part must never be asked of it.
class QcowClusterMap {
public:
    // False when the file is not a QCOW2 image this map can follow (the library alone
    // then serves it), or, with `damage` set, when its header cannot describe a medium:
    // such an image is not handed to the library at all.
    bool open(const std::string& path, std::string& damage) {
        if (!file_.open(path))
            return false;
        uint8_t header[104] = {};
        if (file_.readAt(0, header, sizeof header) < 72)
            return false;
        const uint32_t version = be32(header + 4);
        if (be32(header) != 0x514649FB || (version != 2 && version != 3))
            return false;
        clusterBits_ = be32(header + 20);
        if (clusterBits_ < 9 || clusterBits_ > 21) {
            damage = "its cluster size is not one the format allows";
            return false;
        }
        // Extended L2 entries (16 bytes, with subclusters) are left to the library.
        if (version == 3 && (be64(header + 72) & (1u << 4)) != 0)
            return false;
        const uint64_t mediumBytes = be64(header + 24);
        const uint32_t l1Entries = be32(header + 36);
        const uint64_t l1Offset = be64(header + 40);
        if (uint64_t{l1Entries} * 8 > file_.sizeBytes() || l1Offset > file_.sizeBytes()) {
            damage = "its first-level table lies outside the file";
            return false;
        }
        // Each first-level entry maps one table of cluster/8 clusters: the table must
        // cover the size the header states.
        const uint64_t perEntry = clusterBytes() * (clusterBytes() / 8);
        if (mediumBytes / perEntry + (mediumBytes % perEntry != 0) > l1Entries) {
            damage = "its tables do not cover the size it states";
            return false;
        }
        l1_.resize(l1Entries);
        std::vector<uint8_t> raw(size_t{l1Entries} * 8);
        const size_t got = file_.readAt(l1Offset, raw.data(), raw.size());
        // Entries the file no longer holds say nothing of where their clusters are: they
        // are kept as damaged ones, not as unallocated clusters that read as zeros.
        for (size_t i = 0; i < l1_.size(); ++i)
            l1_[i] = i * 8 + 8 <= got ? be64(raw.data() + i * 8) : kL1Reserved;
        return true;
    }

    uint64_t clusterBytes() const { return uint64_t{1} << clusterBits_; }

    // Whether the medium's cluster holding byte `at` can be given whole: unallocated (it
    // reads as zeros), or stored, or compressed, wholly inside the file.
    bool readable(uint64_t at) {
        const uint64_t cluster = at >> clusterBits_;
        const uint64_t perTable = clusterBytes() / 8;
        const uint64_t index = cluster / perTable;
        if (index >= l1_.size())
            return true;  // past the tables: the library says what it is
        // An entry with bits set that the format reserves is damaged: what a reader makes
        // of it is not known, so nothing it would point at is read.
        if ((l1_[index] & kL1Reserved) != 0)
            return false;
        const uint64_t table = l1_[index] & kOffsetMask;
        if (table == 0)
            return true;
        // A table lies on a cluster boundary; one that does not is damage, and what the
        // library makes of it is not known.
        if (!aligned(table) || !inFile(table, clusterBytes()))
            return false;
        uint8_t raw[8] = {};
        if (file_.readAt(table + (cluster % perTable) * 8, raw, 8) != 8)
            return false;
        const uint64_t entry = be64(raw);
        if (entry & (uint64_t{1} << 62)) {
            // Compressed, at the offset in the low bits, with the count of further 512-byte
            // sectors the compressed bytes reach into.
            const uint32_t offsetBits = 62 - (clusterBits_ - 8);
            const uint64_t offset = entry & ((uint64_t{1} << offsetBits) - 1);
            const uint64_t sectors =
                ((entry >> offsetBits) & ((uint64_t{1} << (clusterBits_ - 8)) - 1)) + 1;
            // The entry bounds the compressed bytes by the sectors they reach into; the
            // library reads that many, so they must all be in the file.
            return inFile(offset & ~uint64_t{511}, sectors * 512);
        }
        if ((entry & kL2Reserved) != 0)
            return false;
        const uint64_t host = entry & kOffsetMask;
        return host == 0 || (aligned(host) && inFile(host, clusterBytes()));
    }

private:
    // The offset bits of table and cluster entries, and the bits the format reserves in
    // an L1 entry (0-8, 56-62) and in an uncompressed L2 entry (1-8, 56-61; bit 0 marks a
    // cluster that reads as zeros).
    static constexpr uint64_t kOffsetMask = 0x00FFFFFFFFFFFE00ULL;
    static constexpr uint64_t kL1Reserved = 0x7F000000000001FFULL;
    static constexpr uint64_t kL2Reserved = 0x3F000000000001FEULL;

    bool aligned(uint64_t offset) const { return (offset & (clusterBytes() - 1)) == 0; }
    bool inFile(uint64_t offset, uint64_t length) const {
        return offset <= file_.sizeBytes() && length <= file_.sizeBytes() - offset;
    }

    platform::Device file_;
    uint32_t clusterBits_ = 16;
    std::vector<uint64_t> l1_;
};

class QcowImage : public LibraryImage<QcowApi> {
public:
    bool open(const std::string& path, std::string& error) {
        if (!LibraryImage<QcowApi>::open(path, error))
            return false;
        size_t backing = 0;
        if (calls<QcowCalls>().libqcow_file_get_utf8_backing_filename_size(handle_, &backing,
                                                                           nullptr) == 1 &&
            backing > 1) {
            error = "The QCOW image " + path +
                    " holds only the changes to a backing image; open the backing image instead.";
            return false;
        }
        std::string damage;
        mapped_ = map_.open(path, damage);
        if (!damage.empty()) {
            error = "The QCOW image " + path + " is damaged: " + damage + ".";
            return false;
        }
        return true;
    }

    // Serves the bytes in front of the first cluster the file does not hold whole; that
    // cluster is unreadable, and the library is never asked for it.
    size_t readAt(uint64_t offset, void* buffer, size_t count, int& error) override {
        if (!mapped_)
            return LibraryImage<QcowApi>::readAt(offset, buffer, count, error);
        uint64_t end =
            offset + std::min<uint64_t>(count, sizeBytes() - std::min(offset, sizeBytes()));
        const uint64_t cluster = map_.clusterBytes();
        for (uint64_t at = offset; at < end; at = (at / cluster + 1) * cluster) {
            bool readable = false;
            {
                std::lock_guard lock(mutex_);
                readable = map_.readable(at);
            }
            if (!readable) {
                size_t got = at > offset
                                 ? LibraryImage<QcowApi>::readAt(offset, buffer, at - offset, error)
                                 : 0;
                if (error == 0)
                    error = EIO;
                return got;
            }
        }
        return LibraryImage<QcowApi>::readAt(offset, buffer, count, error);
    }

private:
    QcowClusterMap map_;
    bool mapped_ = false;
};

// The descriptor of a VMDK image: the file itself, or the text a sparse extent embeds at
// the sectors its header names. Empty when there is none to read.
std::string vmdkDescriptor(const std::string& path) {
    constexpr uint64_t kMaxDescriptorBytes = 1 << 20;
    platform::Device file;
    if (!file.open(path))
        return {};
    uint8_t header[44] = {};
    const size_t got = file.readAt(0, header, sizeof header);
    uint64_t at = 0;
    uint64_t bytes = std::min<uint64_t>(file.sizeBytes(), kMaxDescriptorBytes);
    if (got >= 4 && std::memcmp(header, "KDMV", 4) == 0) {
        if (got < sizeof header)
            return {};
        const uint64_t sector = le64(header + 28);
        const uint64_t sectors = le64(header + 36);
        if (sector == 0 || sector > file.sizeBytes() / 512)
            return {};
        at = sector * 512;
        bytes = std::min<uint64_t>(std::min(sectors, kMaxDescriptorBytes / 512) * 512,
                                   file.sizeBytes() - at);
    }
    std::string text(static_cast<size_t>(bytes), '\0');
    text.resize(file.readAt(at, text.data(), text.size()));
    return text;
}

class VmdkImage : public LibraryImage<VmdkApi> {
public:
    // An extent named outside the image's folder could be any file of this machine: it is
    // refused before the library opens anything.
    bool open(const std::string& path, std::string& error) {
        if (std::optional<std::string> outside = vmdkExtentOutsideFolder(vmdkDescriptor(path))) {
            error = "The VMDK image " + path + " names the extent file \"" + *outside +
                    "\" outside its own folder, so it is not opened.";
            return false;
        }
        return LibraryImage<VmdkApi>::open(path, error);
    }
};

template <typename Image>
std::unique_ptr<ImageSource> openAs(const std::string& path, std::string& error) {
    auto image = std::make_unique<Image>();
    if (!image->open(path, error))
        return nullptr;
    return image;
}

}  // namespace

std::optional<std::string> vmdkExtentOutsideFolder(std::string_view descriptor) {
    // Extent lines: access ("RW", "RDONLY", "NOACCESS"), size in sectors, type, then the
    // file's name in double quotes (and, for a flat extent, an offset).
    size_t at = 0;
    while (at < descriptor.size()) {
        size_t end = descriptor.find('\n', at);
        if (end == std::string_view::npos)
            end = descriptor.size();
        std::string_view line = descriptor.substr(at, end - at);
        at = end + 1;
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
            line.remove_prefix(1);
        if (!line.starts_with("RW ") && !line.starts_with("RDONLY ") &&
            !line.starts_with("NOACCESS ") && !line.starts_with("RW\t") &&
            !line.starts_with("RDONLY\t") && !line.starts_with("NOACCESS\t"))
            continue;
        const size_t open = line.find('"');
        if (open == std::string_view::npos)
            continue;
        const size_t close = line.find('"', open + 1);
        const std::string_view name = line.substr(
            open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1);
        if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos ||
            name.find("..") != std::string_view::npos)
            return std::string(name);
    }
    return std::nullopt;
}

std::unique_ptr<ImageSource> openLibraryImage(ImageFormat format, const std::string& path,
                                              std::string& error) {
    switch (format) {
        case ImageFormat::Ewf:
            return openAs<EwfImage>(path, error);
        case ImageFormat::Vmdk:
            return openAs<VmdkImage>(path, error);
        case ImageFormat::Vhd:
        case ImageFormat::Vhdx:
            return openAs<VhdiImage>(path, error);
        case ImageFormat::Qcow:
            return openAs<QcowImage>(path, error);
        case ImageFormat::Raw:
            break;
    }
    return nullptr;
}

}  // namespace lazarine
