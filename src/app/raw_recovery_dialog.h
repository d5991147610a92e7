#pragma once
// The raw recovery page: loads the default and the user's signature files, carves the
// chosen volume on a worker with Pause, Resume and Stop, lists the finds by category in a
// check-box tree and saves the ticked ones.

#include <memory>
#include <vector>

#include "app/wizard_page.h"
#include "disk/volume_row.h"
#include "raw/carving_engine.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace lazarine::ui {
class JobRunner;
class PageReporter;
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

class RawRecoveryDialog : public WizardPage {
    Q_OBJECT
public:
    RawRecoveryDialog(MainWindow& window, VolumeRow row);
    ~RawRecoveryDialog() override;

    void stopWork() override;

    QLineEdit* path() const { return path_; }
    QCheckBox* loadDefaults() const { return loadDefaults_; }
    QTreeWidget* tree() const { return tree_; }
    QListWidget* list() const { return list_; }
    QLabel* status() const { return status_; }
    QPushButton* parseButton() const { return parse_; }
    QPushButton* saveButton() const { return save_; }
    bool running() const;
    const raw::myJpg* engine() const { return engine_.get(); }

    void chooseSignatureFile();
    void openEditor();
    void parse();
    void saveTicked();

signals:
    void jobFinished();

private:
    void scanFinished();
    void showFinds(QTreeWidgetItem* item);
    void setRunControlsShown(bool shown);
    void setInputsEnabled(bool enabled);

    VolumeRow row_;
    std::unique_ptr<raw::myJpg> engine_;
    uint64_t rangeStart_ = 0;
    int parses_ = 0;  // finds of earlier Parses belong to engines that are gone
    bool saving_ = false;
    ui::PageReporter* reporter_;
    ui::JobRunner* runner_;

    QLineEdit* path_;
    QCheckBox* loadDefaults_;
    QPushButton* browse_;
    QPushButton* parse_;
    QPushButton* setting_;
    QTreeWidget* tree_;
    QListWidget* list_;
    QProgressBar* progress_;
    QLabel* status_;
    QPushButton* pause_;
    QPushButton* resume_;
    QPushButton* stop_;
    QPushButton* save_;
};

}  // namespace lazarine::app
