#pragma once
// The recovery mode for the chosen partition or volume: Standard, Advanced or Deep, with
// the choices a file system does not offer hidden. Holds the selection the scan reads.

#include "app/wizard_page.h"
#include "core/parser.h"
#include "scan/formats.h"
#include "scan/scan_job.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace lazarine::app {

class ParceModeNtfsDlg : public WizardPage {
    Q_OBJECT
public:
    ParceModeNtfsDlg(MainWindow& window, VolumeRow volume);

    const ScanSelection& selection() const { return selection_; }
    // What the scan is asked to do, from the mode and the options of this page.
    ScanRequest request() const;

    QRadioButton* standard() const { return standard_; }
    QRadioButton* advanced() const { return advanced_; }
    QRadioButton* deep() const { return deep_; }
    // Raw recovery by file signatures: offered for every volume, whatever its file system.
    QRadioButton* raw() const { return raw_; }
    QCheckBox* driveFormatted() const { return formatted_; }
    QLineEdit* maxFileSystems() const { return maxEdit_; }

    // The line under a mode's button (1 Standard, 2 Advanced, 3 Deep).
    QLabel* modeText(int mode) const { return modeText_[mode - 1]; }

protected:
    void onNext() override;

private:
    void chooseMode(int mode);
    void showMaxControls(bool shown);

    ScanSelection selection_;
    const FormatRow* format_ = nullptr;
    QRadioButton* standard_;
    QRadioButton* advanced_;
    QRadioButton* deep_;
    QRadioButton* raw_;
    QCheckBox* formatted_;
    QLabel* maxLabel_;
    QLineEdit* maxEdit_;
    QLabel* maxHint_;
    // What Standard, Advanced and Deep do, one line each.
    QLabel* modeText_[3] = {};
};

}  // namespace lazarine::app
