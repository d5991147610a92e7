/*
 * Shows the volume information page for one VolumeRow: its name, file system and size as labels
 * the user can select and copy. Next is enabled from the start and opens the NTFS parse-mode page
 * for the same row.
 */
#include "app/volume_operations.h"
#include "app/app_state.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/main_window.h"
#include "app/parce_mode_ntfs_dlg.h"

namespace lazarine::app {

VolumeOperations::VolumeOperations(MainWindow& window, VolumeRow volume)
    : WizardPage(window, kVolumeInfoPageId, "Volume information"), volume_(std::move(volume)) {
    auto* box = new QGroupBox(this);
    auto* form = new QFormLayout(box);
    // Each value label gets an object name so it can be found by name, and mouse selection so its
    // text can be copied.
    auto value = [box](const std::string& text, const char* name) {
        auto* label = new QLabel(QString::fromStdString(text), box);
        label->setObjectName(name);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        return label;
    };
    // A volume without a mount point is named by its device.
    form->addRow(
        "Volume Name:",
        value(volume_.rootPath.empty() ? volume_.volumeText : volume_.rootPath, "volumeName"));
    form->addRow("Volume File System:", value(volume_.fileSystem, "volumeFileSystem"));
    form->addRow("Volume Size:", value(shownVolumeSize(volume_), "volumeSize"));
    body()->addWidget(box);
    body()->addStretch(1);
    // The page has nothing to fill in, so Next is usable as soon as it is shown.
    nextButton()->setEnabled(true);
}

void VolumeOperations::onNext() {
    window().showPage(new ParceModeNtfsDlg(window(), volume_));
}

}  // namespace lazarine::app
