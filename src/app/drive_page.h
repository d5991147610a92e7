#pragma once
// The first page: the machine's volumes and physical drives in one tree, and disk images
// the user adds.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wizard_page.h"
#include "disk/drive_list.h"
#include "disk/image_source.h"

class QLabel;
class QTreeWidget;
class QTreeWidgetItem;

namespace lazarine::app {

inline constexpr const char* kVolumesHeading = "     VOLUMES:";
inline constexpr const char* kDrivesHeading = "     PHYSICAL DRIVES:";
inline constexpr const char* kSelectVolumeOrDriveText = "Please select a volume or a drive..";
// What the File system column shows for a drive or volume this user may not read.
inline constexpr const char* kNoReadAccessText = "no read access";
inline constexpr const char* kCopyToImageText = "Copy to an image...";
// Followed by why.
inline constexpr const char* kRescueMapUnusedText =
    "The rescue map beside the image was not used: ";
inline constexpr const char* kCopyToImageTitle = "Save the image as";
inline constexpr const char* kCopyStoppedText =
    "The copy was stopped; start it again with the same image to go on.";

inline constexpr const char* kRestartFailedText =
    "Lazarine could not be started with administrator rights: pkexec is missing or was refused.";
// The question asked on Next for a drive or volume this user may not read.
QString restartElevatedQuestion(const std::string& device, const std::string& reason);

// The row of an image file whose first sector is a volume's boot sector (or that holds an
// ext or HFS+ volume at byte 1024); nothing for anything else, which is then a whole disk.
// `cutShort`, when given, says whether the volume runs past the end of the image.
std::optional<VolumeRow> volumeOfImage(const std::string& path, std::string* cutShort = nullptr);

// What an image file records about the medium it holds, in a few lines: its format, the
// hashes taken at acquisition and the examiner's notes. Empty for a plain raw image.
QString imageFactsText(const ImageFacts& facts);

class Physical_DriveDialog : public WizardPage {
    Q_OBJECT
public:
    explicit Physical_DriveDialog(MainWindow& window);
    ~Physical_DriveDialog() override;

    // The selection the next pages read.
    const VolumeRow* selectedVolume() const;
    std::string selectedDrivePath() const;

    QTreeWidget* tree() const { return tree_; }
    // Below the list: what the selected image records (format, hashes, case notes).
    QLabel* imageDetails() const { return imageDetails_; }
    // "Open disk image...": adds `path` under the volumes or the drives and selects it.
    void addImage(const std::string& path);
    // "Copy to an image...": copies the selected drive or volume into an image file the
    // user names (the readable areas first, then the bad ones again, with a rescue map
    // beside it), then adds the image to the list so that the scans read the copy.
    void copyToImage();

protected:
    void onNext() override;

private:
    void fill();
    void addVolumeItem(size_t index);
    void addDriveItem(size_t index);
    // Marks a row the user may not read with a lock, and says why.
    void markUnreadable(QTreeWidgetItem* item, const std::string& device,
                        const std::string& reason);
    // For a device the user may not read: offers to start again with read rights on it
    // alone. True when the page should go no further.
    bool stopsForAccess(const std::string& device, const std::string& reason);

    // Shows the recorded facts of the image behind the current item.
    void showImageDetails();

    QTreeWidget* tree_;
    QLabel* imageDetails_;
    // The facts of each image added, by path.
    std::map<std::string, ImageFacts> imageFacts_;
    QTreeWidgetItem* volumesItem_;
    QTreeWidgetItem* drivesItem_;
    // Tree items hold indexes into these; they live as long as the page.
    std::vector<VolumeRow> volumes_;
    std::vector<PhysicalDrive> drives_;
    // The copy running behind its progress dialog.
    struct ImageCopy;
    std::shared_ptr<ImageCopy> copy_;
};

}  // namespace lazarine::app
