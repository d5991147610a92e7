#pragma once
// The raw recovery page: loads the default and the user's signature files, carves the
// chosen volume on a worker with Pause, Resume and Stop, lists the finds by category in a
// check-box tree while they arrive and saves the ticked ones, from this and earlier Parses.

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/wizard_page.h"
#include "disk/volume_row.h"
#include "raw/carving_engine.h"
#include "scan/preview.h"
#include "scan/result_tree.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTimer;

namespace lazarine::ui {
class CXHtmlTree;
class JobRunner;
class PreviewPane;
class PageReporter;
class ThumbnailView;
}  // namespace lazarine::ui

namespace lazarine::app {

inline constexpr int kRawRecoveryPageId = 151;
inline constexpr const char* kEnterInfoFileText = "enter the info file first..";
inline constexpr const char* kZeroSizeVolumeText = "zero size volume..";
inline constexpr const char* kSelectTreeItemText = "Please Select item from tree to save";
inline constexpr const char* kProcessingText = "Processing.....";
inline constexpr const char* kProcessingDoneText = "Processing done";
inline constexpr const char* kRawStopPressedText =
    "Stop button pressed.Please wait for the process to stop";
inline constexpr const char* kFilesListHeading = "FILES LIST ";
inline constexpr const char* kRawChooseFolderTitle = "Please choose a folder.";

inline constexpr const char* kRawRecoveryModeText = "Raw recovery (by file signatures)";
inline constexpr const char* kCannotOpenVolumeText = "The volume cannot be opened: ";

// Opens the raw recovery page on `row`: a volume chosen on the first page (or an image of
// one) is read through its own device from its first sector; a partition row is read
// through the drive already open. False, with a message, when the volume cannot be read.
bool showRawRecovery(MainWindow& window, VolumeRow row, QWidget* parent);

class RawRecoveryDialog : public WizardPage {
    Q_OBJECT
public:
    RawRecoveryDialog(MainWindow& window, VolumeRow row);
    ~RawRecoveryDialog() override;

    void stopWork() override;
    // Asks first when going back would discard finds (No is the default).
    void onBack() override;

    QLineEdit* path() const { return path_; }
    QCheckBox* loadDefaults() const { return loadDefaults_; }
    // "Name files by their metadata".
    QCheckBox* metadataNames() const { return metadataNames_; }
    ui::CXHtmlTree* tree() const { return tree_; }
    QTableWidget* list() const { return list_; }
    // "Thumbnails": the list's pictures as tiles, as on the scan page.
    QCheckBox* thumbnailsBox() const { return thumbnailsBox_; }
    ui::ThumbnailView* thumbnails() const { return thumbnails_; }
    // The volume the page carves, with its file system and size.
    QLabel* volumeLine() const { return volumeLine_; }
    ui::PreviewPane* preview() const { return preview_; }
    QLabel* status() const { return status_; }
    QPushButton* parseButton() const { return parse_; }
    QPushButton* saveButton() const { return save_; }
    QPushButton* helpButton() const { return help_; }
    QPushButton* pauseButton() const { return pause_; }
    QPushButton* resumeButton() const { return resume_; }
    QPushButton* stopButton() const { return stop_; }
    // The hidden controls: an output folder box with its "Browse" button, and "EXIT".
    QPushButton* outputBrowseButton() const { return outputBrowse_; }
    QLineEdit* outputFolder() const { return outputFolder_; }
    QPushButton* exitButton() const { return exit_; }
    bool running() const;
    const raw::myJpg* engine() const { return runs_.empty() ? nullptr : runs_.back().engine.get(); }

    void chooseSignatureFile();
    void chooseOutputFolder();
    void openEditor();
    void parse();
    void saveTicked();
    // Fills the list with the file items right below `item`.
    void showFinds(ItemId item);

    // Called on the worker for every find as the engine makes it (before the tree shows
    // it); lets a caller watch a scan as it goes.
    void setFindObserver(std::function<void(const raw::CarveFind&)> observer) {
        findObserver_ = std::move(observer);
    }

signals:
    void jobFinished();

private:
    // One Parse: its engine stays while its items are in the tree, so that they can be
    // saved after later Parses.
    struct Run {
        std::unique_ptr<raw::myJpg> engine;
        uint64_t rangeStart = 0;
        ItemId root = kNoItem;
        std::vector<ItemId> categoryNodes;  // by the engine's category index
        std::vector<uint64_t> counts;       // finds shown per category
    };
    // What the tree item of a find refers to.
    // The find a tree item stands for, or nullptr.
    const raw::CarveFind* findAt(ItemId item) const;
    // Shows the first bytes of the find in list row `row`.
    void previewRow(int row);
    ui::PreviewPane* preview_ = nullptr;
    bool fillingList_ = false;
    struct FindRef {
        int run = -1;
        size_t find = 0;
        int64_t size = 0;  // kept here: the engine's list grows on the worker while it runs
    };
    // Appends the list row of find item `id`: its name, tick and size.
    void appendListRow(ItemId id);
    // A find made on the worker, waiting for the user-interface thread to show it.
    struct Arrival {
        size_t find;
        size_t category;
        std::string text;
        int64_t size;
    };

    // The bytes of the find in list row `row`, at most `cap` of them.
    PreviewData readFind(int row, size_t cap);
    void rebuildThumbnails();
    void decodeNextThumbnail();
    void scanFinished();
    void showArrivals();
    void setRunControlsShown(bool shown);
    void setInputsEnabled(bool enabled);

    VolumeRow row_;
    std::vector<Run> runs_;
    std::vector<FindRef> findOf_;  // by ItemId
    ItemId listed_ = kNoItem;      // the item whose files the list shows
    bool saving_ = false;
    bool jobActive_ = false;
    ui::PageReporter* reporter_;
    ui::JobRunner* runner_;
    QTimer* arrivalTimer_;
    std::mutex arrivalsMutex_;
    std::vector<Arrival> arrivals_;
    std::function<void(const raw::CarveFind&)> findObserver_;

    QLineEdit* path_;
    QCheckBox* loadDefaults_;
    QCheckBox* metadataNames_;
    QPushButton* browse_;
    QPushButton* parse_;
    QPushButton* setting_;
    ui::CXHtmlTree* tree_;
    QTableWidget* list_;
    QLabel* volumeLine_ = nullptr;
    QCheckBox* thumbnailsBox_ = nullptr;
    QStackedWidget* listStack_ = nullptr;
    ui::ThumbnailView* thumbnails_ = nullptr;
    QTimer* thumbnailTimer_ = nullptr;
    QProgressBar* progress_;
    QPushButton* help_;
    QLabel* status_;
    QPushButton* pause_;
    QPushButton* resume_;
    QPushButton* stop_;
    QPushButton* save_;
    QPushButton* outputBrowse_;
    QLineEdit* outputFolder_;
    QPushButton* exit_;
};

}  // namespace lazarine::app
