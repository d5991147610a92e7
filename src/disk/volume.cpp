#include "disk/volume.h"

#include <algorithm>

namespace lazarine {

namespace {

// A source that holds nothing: what a volume reads when its container cannot be opened.
class EmptySource final : public ByteSource {
public:
    uint64_t sizeBytes() const override { return 0; }
    size_t read(uint64_t, void*, size_t) override { return 0; }
    size_t readAround(uint64_t, void*, size_t, std::vector<ByteRange>*) override { return 0; }
};

// Containers nest a few deep at most (a file system on a logical volume on a decrypted
// payload on a RAID set); a longer chain is a fault of the lists, not a disk.
constexpr size_t kMaxParentDepth = 16;

// Opens the row's parent chain over `disk`, outermost first, and returns the source the
// volume lies on.
ByteSource& openParents(ByteSource& disk, const ParentSource* parent,
                        std::vector<std::unique_ptr<ByteSource>>& opened) {
    std::vector<const ParentSource*> chain;
    for (; parent != nullptr; parent = parent->below.get()) {
        if (chain.size() == kMaxParentDepth) {
            opened.push_back(std::make_unique<EmptySource>());
            return *opened.back();
        }
        chain.push_back(parent);
    }
    ByteSource* below = &disk;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        std::unique_ptr<ByteSource> source = (*it)->open ? (*it)->open(*below) : nullptr;
        if (!source)
            source = std::make_unique<EmptySource>();
        opened.push_back(std::move(source));
        below = opened.back().get();
    }
    return *below;
}

uint64_t startByte(const VolumeRow& row) {
    const auto start = static_cast<uint64_t>(std::max<int64_t>(row.startSector, 0));
    return start > UINT64_MAX / 512 ? UINT64_MAX : start * 512;
}

}  // namespace

Volume::Volume(ByteSource& disk, const VolumeRow& row)
    : opened_(std::make_shared<std::vector<std::unique_ptr<ByteSource>>>()),
      window_(openParents(disk, row.parent.get(), *opened_), startByte(row), 0),
      row_(row),
      length_(volumeRowBytes(row)) {}

}  // namespace lazarine
