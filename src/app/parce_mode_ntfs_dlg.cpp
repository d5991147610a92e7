/*
 * A page where the user picks how to recover from one volume: Standard, Advanced, Deep, or raw
 * recovery by file signatures. The four radio buttons are not auto-exclusive; chooseMode checks
 * exactly one. It shows the max-file-systems edit only for Advanced, shows the formatted checkbox
 * only for Advanced on a format that asks for it, and stores the mode number in selection_. The
 * volume's FormatRow hides the first three modes it does not offer. onNext turns the mode and
 * request() into the next page: raw recovery, advanceOptions for Advanced, or VolumeScanDlg
 * otherwise. driveFormatted lives in the window's shared AppState, so every mode change clears it.
 */
#include "app/parce_mode_ntfs_dlg.h"
#include "app/app_state.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "app/advance_options.h"
#include "app/main_window.h"
#include "app/raw_recovery_dialog.h"
#include "app/volume_scan_dlg.h"

namespace lazarine::app {

namespace {
// The mode number of raw recovery on this page (after Standard 1, Advanced 2, Deep 3).
constexpr int kRawMode = 4;
}  // namespace

ParceModeNtfsDlg::ParceModeNtfsDlg(MainWindow& window, VolumeRow volume)
    : WizardPage(window, kRecoveryModePageId, "Choose the recovery mode") {
    selection_.volume = std::move(volume);
    // Mode 0 means nothing is chosen, and onNext ignores Next then. The constructor leaves this
    // state by calling chooseMode(1).
    selection_.recoveryMode = 0;

    // The summary shows the volume's root path when it has one, and its list text otherwise.
    auto* info = new QLabel(QString("Volume: %1    File system: %2    Size: %3")
                                .arg(QString::fromStdString(selection_.volume.rootPath.empty()
                                                                ? selection_.volume.volumeText
                                                                : selection_.volume.rootPath),
                                     QString::fromStdString(selection_.volume.fileSystem),
                                     QString::fromStdString(shownVolumeSize(selection_.volume))),
                            this);
    info->setObjectName("volumeSummary");
    body()->addWidget(info);
    auto* box = new QGroupBox(this);
    auto* grid = new QGridLayout(box);
    standard_ = new QRadioButton("Standard", box);
    advanced_ = new QRadioButton("Advanced", box);
    deep_ = new QRadioButton("Deep", box);
    // Auto-exclusion is off, so clicking a checked button unchecks it. Its clicked handler then
    // runs chooseMode, which checks it again, so exactly one stays checked.
    standard_->setAutoExclusive(false);
    advanced_->setAutoExclusive(false);
    deep_->setAutoExclusive(false);
    formatted_ = new QCheckBox("Is Drive Formated..?", box);
    maxLabel_ = new QLabel("Please Enter Max File Systems to Find :", box);
    // The starting text "3" matches request()'s fallback.
    maxEdit_ = new QLineEdit("3", box);
    maxEdit_->setMaximumWidth(80);
    maxHint_ = new QLabel("( By  Default  it's  = 3 )", box);
    // Each mode with one line on what it does, under its button.
    const char* what[] = {
        "Reads the file system's own records and folders: quick, and finds the deleted files "
        "whose records are still there.",
        "Searches the volume for the file system's structures, for a volume whose boot "
        "sector or tables are damaged or that was formatted.",
        "Goes through every file record the volume holds, also those no folder lists any "
        "more: slower, and finds the most.",
    };
    // Each mode goes in grid row 2i with its text in row 2i+1: Standard 0-1, Advanced 2-3, Deep
    // 4-5. The formatted box takes row 6 and raw rows 7-8. The max controls sit on row 2, beside
    // Advanced.
    QRadioButton* modes[] = {standard_, advanced_, deep_};
    for (int i = 0; i < 3; ++i) {
        modeText_[i] = new QLabel(what[i], box);
        modeText_[i]->setObjectName(QString("modeText%1").arg(i + 1));
        modeText_[i]->setContentsMargins(24, 0, 0, 6);
        modeText_[i]->setForegroundRole(QPalette::PlaceholderText);
        grid->addWidget(modes[i], 2 * i, 0);
        grid->addWidget(modeText_[i], 2 * i + 1, 0, 1, 5);
    }
    // The raw button is never hidden by the format's mode bits.
    raw_ = new QRadioButton(kRawRecoveryModeText, box);
    raw_->setObjectName("rawMode");
    raw_->setAutoExclusive(false);
    auto* rawText = new QLabel(
        "Finds files by the signatures their contents start with, where no file system "
        "describes them any more: a re-formatted card, an unknown or damaged file system. "
        "Names and folders are not known.",
        box);
    rawText->setObjectName("modeText4");
    rawText->setWordWrap(true);
    rawText->setContentsMargins(24, 0, 0, 6);
    rawText->setForegroundRole(QPalette::PlaceholderText);
    grid->addWidget(raw_, 7, 0);
    grid->addWidget(rawText, 8, 0, 1, 5);
    grid->addWidget(formatted_, 6, 0);
    grid->addWidget(maxLabel_, 2, 1);
    grid->addWidget(maxEdit_, 2, 2);
    grid->addWidget(maxHint_, 2, 3);
    grid->setColumnStretch(4, 1);
    grid->setColumnMinimumWidth(0, 190);
    body()->addWidget(box);
    body()->addStretch(1);

    connect(standard_, &QRadioButton::clicked, this, [this] { chooseMode(1); });
    connect(advanced_, &QRadioButton::clicked, this, [this] { chooseMode(2); });
    connect(deep_, &QRadioButton::clicked, this, [this] { chooseMode(3); });
    connect(raw_, &QRadioButton::clicked, this, [this] { chooseMode(kRawMode); });
    // The checkbox writes straight into the window's AppState, which request() reads back.
    connect(formatted_, &QCheckBox::toggled, this,
            [this](bool on) { this->window().state().driveFormatted = on; });

    // The file system's row says which modes it offers; a volume no row names is offered
    // all three, and the scan then says what it cannot read.
    format_ =
        findFormat(QString::fromStdString(selection_.volume.fileSystem).trimmed().toStdString());
    showMaxControls(false);
    formatted_->hide();
    // Standard starts chosen, which also sets the visibility of the max controls and the formatted
    // box.
    chooseMode(1);

    const uint8_t offered =
        format_ != nullptr ? format_->modes : kOffersStandard | kOffersAdvanced | kOffersDeep;
    for (int i = 0; i < 3; ++i) {
        // recoveryModeBit maps mode numbers 1-3 to their bits.
        if (!(offered & recoveryModeBit(i + 1)))
            modes[i]->hide();
    }
    for (int i = 0; i < 3; ++i)
        modeText_[i]->setVisible(!modes[i]->isHidden());
}

void ParceModeNtfsDlg::showMaxControls(bool shown) {
    maxLabel_->setVisible(shown);
    maxEdit_->setVisible(shown);
    maxHint_->setVisible(shown);
}

void ParceModeNtfsDlg::chooseMode(int mode) {
    // Any mode change clears the formatted flag in both AppState and the checkbox. Choosing
    // Advanced again therefore needs a fresh tick.
    window().state().driveFormatted = false;
    formatted_->setChecked(false);
    standard_->setChecked(mode == 1);
    advanced_->setChecked(mode == 2);
    deep_->setChecked(mode == 3);
    raw_->setChecked(mode == kRawMode);
    showMaxControls(mode == 2);
    // The checkbox appears only for Advanced on a known format whose row sets asksFormatted.
    formatted_->setVisible(mode == 2 && format_ != nullptr && format_->asksFormatted);
    selection_.recoveryMode = mode;
}

ScanRequest ParceModeNtfsDlg::request() const {
    ScanRequest r;
    r.recoveryMode = selection_.recoveryMode;
    // The edit takes any text: its leading decimal number counts ("5 copies" is 5), and
    // a value below 1, or none, means the default 3.
    long long max = std::strtoll(maxEdit_->text().toStdString().c_str(), nullptr, 10);
    // Worked values: "0", "-2" or "abc" give 3, "12 copies" gives 12, and anything above INT_MAX,
    // including strtoll's overflow result, becomes 2147483647.
    r.maxCandidates = max < 1 ? 3 : static_cast<int>(std::min<long long>(max, INT_MAX));
    // The flag comes from AppState, not from the checkbox widget.
    r.driveFormatted = window().state().driveFormatted;
    return r;
}

void ParceModeNtfsDlg::onNext() {
    if (selection_.recoveryMode == 0)
        return;
    if (selection_.recoveryMode == kRawMode) {
        // Raw recovery gets the window, the volume and this page. It is opened by showRawRecovery,
        // not by showPage here.
        showRawRecovery(window(), selection_.volume, this);
        return;
    }
    if (selection_.recoveryMode == 2) {
        // Advanced goes to an options page that carries the selection and the request built now.
        window().showPage(new advanceOptions(window(), selection_, request()));
        return;
    }
    window().showPage(new VolumeScanDlg(window(), selection_, request()));
}

}  // namespace lazarine::app
