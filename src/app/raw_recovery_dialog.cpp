#include "app/raw_recovery_dialog.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "app/app_state.h"
#include "app/main_window.h"
#include "app/raw_setting_dlg.h"
#include "platform/output_folder.h"
#include "raw/carved_save.h"
#include "raw/signature_file.h"
#include "scan/save_walker.h"
#include "ui/job_runner.h"
#include "ui/page_reporter.h"
#include "ui/rate_label.h"

namespace lazarine::app {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Item data: the Parse the item belongs to and the index of its find.
constexpr int kParseRole = Qt::UserRole;
constexpr int kFindRole = Qt::UserRole + 1;

}  // namespace

RawRecoveryDialog::RawRecoveryDialog(MainWindow& window, VolumeRow row)
    : WizardPage(window, kRawRecoveryPageId, "Raw recovery"),
      row_(std::move(row)),
      reporter_(new ui::PageReporter(window.prompter(), this)),
      runner_(new ui::JobRunner(*reporter_, this)) {
    auto* group = new QGroupBox(
        "Click Parse button to add default file settings or create your own file to process raw recovery.",
        this);
    auto* top = new QHBoxLayout(group);
    path_ = new QLineEdit(group);
    path_->setObjectName("signaturePath");
    browse_ = new QPushButton("...", group);
    parse_ = new QPushButton("Parse", group);
    loadDefaults_ = new QCheckBox("Load Default Items", group);
    loadDefaults_->setChecked(true);
    setting_ = new QPushButton(style()->standardIcon(QStyle::SP_FileDialogDetailedView), QString(), group);
    setting_->setToolTip("Setting");
    top->addWidget(path_, 1);
    top->addWidget(browse_);
    top->addWidget(parse_);
    top->addWidget(loadDefaults_);
    top->addWidget(setting_);
    top->addWidget(new QLabel("[Add new signatures in \n new/existing file]", group));
    body()->addWidget(group);

    auto* split = new QSplitter(Qt::Horizontal, this);
    tree_ = new QTreeWidget(split);
    tree_->setObjectName("rawTree");
    tree_->setHeaderHidden(true);
    list_ = new QListWidget(split);
    list_->setObjectName("rawList");
    split->addWidget(tree_);
    split->addWidget(list_);
    split->setSizes({300, 300});
    body()->addWidget(new QLabel("FILES LIST ", this));
    body()->addWidget(split, 1);

    status_ = new QLabel(this);
    status_->setObjectName("status");
    progress_ = new QProgressBar(this);
    progress_->setTextVisible(false);
    body()->addWidget(status_);
    auto* progressRow = new QHBoxLayout;
    progressRow->addWidget(progress_, 1);
    progressRow->addWidget(new ui::RateLabel(progress_, this));
    body()->addLayout(progressRow);

    pause_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPause), QString(), this);
    pause_->setToolTip("Pause");
    resume_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaPlay), QString(), this);
    resume_->setToolTip("Resume");
    stop_ = new QPushButton(style()->standardIcon(QStyle::SP_MediaStop), QString(), this);
    stop_->setToolTip("Stop");
    save_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogSaveButton), "Save", this);
    int at = 0;
    for (QPushButton* b : {pause_, resume_, stop_, save_}) {
        b->setAutoDefault(false);
        buttonRow()->insertWidget(at++, b);
    }
    nextButton()->hide();

    path_->setText(q(raw::defaultSignatureFilePath().string()));
    setRunControlsShown(false);

    connect(browse_, &QPushButton::clicked, this, &RawRecoveryDialog::chooseSignatureFile);
    connect(setting_, &QPushButton::clicked, this, &RawRecoveryDialog::openEditor);
    connect(parse_, &QPushButton::clicked, this, &RawRecoveryDialog::parse);
    connect(save_, &QPushButton::clicked, this, &RawRecoveryDialog::saveTicked);
    connect(pause_, &QPushButton::clicked, this, [this] {
        if (!runner_->started()) return;
        runner_->control().pause();
        status_->setText("Pause button pressed");
    });
    connect(resume_, &QPushButton::clicked, this, [this] {
        if (!runner_->started()) return;
        runner_->control().resume();
        status_->setText("Resume button pressed");
    });
    connect(stop_, &QPushButton::clicked, this, [this] {
        runner_->control().requestStop();
        status_->setText(kRawStopPressedText);
    });
    connect(tree_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { showFinds(item); });
    connect(tree_, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int) {
        // A tick reaches every child; an untick also clears the ancestors' ticks.
        QSignalBlocker block(tree_);
        Qt::CheckState state = item->checkState(0);
        std::vector<QTreeWidgetItem*> pending{item};
        while (!pending.empty()) {
            QTreeWidgetItem* current = pending.back();
            pending.pop_back();
            for (int i = 0; i < current->childCount(); ++i) {
                current->child(i)->setCheckState(0, state);
                pending.push_back(current->child(i));
            }
        }
        if (state == Qt::Unchecked) {
            for (QTreeWidgetItem* p = item->parent(); p; p = p->parent()) p->setCheckState(0, Qt::Unchecked);
        }
    });
    connect(reporter_, &ui::PageReporter::statusChanged, status_, &QLabel::setText);
    connect(reporter_, &ui::PageReporter::progressRangeChanged, progress_, &QProgressBar::setRange);
    connect(reporter_, &ui::PageReporter::progressPositionChanged, progress_, &QProgressBar::setValue);
    connect(runner_, &ui::JobRunner::finished, this, [this](bool) {
        if (saving_) {
            saving_ = false;
            setInputsEnabled(true);
            setRunControlsShown(false);
        } else {
            scanFinished();
        }
        emit jobFinished();
    });
}

RawRecoveryDialog::~RawRecoveryDialog() { stopWork(); }

void RawRecoveryDialog::stopWork() { runner_->stopAndWait(); }

bool RawRecoveryDialog::running() const { return runner_->running(); }

void RawRecoveryDialog::setRunControlsShown(bool shown) {
    for (QWidget* w : std::initializer_list<QWidget*>{progress_, pause_, resume_, stop_}) w->setVisible(shown);
}

void RawRecoveryDialog::setInputsEnabled(bool enabled) {
    for (QWidget* w : std::initializer_list<QWidget*>{backButton(), browse_, path_, setting_, parse_, save_}) {
        w->setEnabled(enabled);
    }
}

void RawRecoveryDialog::chooseSignatureFile() {
    path_->setText(window().prompter().chooseFile(this, ui::kApplicationTitle));
}

void RawRecoveryDialog::openEditor() {
    RawSettingDlg editor(window().prompter(), this);
    editor.exec();
}

void RawRecoveryDialog::parse() {
    // Parse is refused while a scan or save runs, so the running job keeps its engine.
    if (runner_->running()) return;
    setRunControlsShown(true);
    auto engine = std::make_unique<raw::myJpg>();
    auto add = [&](const raw::SignatureLoad& load) {
        for (const raw::SignatureRecord& r : load.records) {
            std::string error;
            if (!engine->addRecord(r, error)) {
                message(q(error));
                return false;
            }
        }
        return true;
    };
    auto end = [&] {
        status_->setText(kProcessingDoneText);
        setRunControlsShown(false);
        backButton()->setEnabled(true);
    };
    if (loadDefaults_->isChecked()) {
        raw::SignatureLoad load =
            raw::loadSignatureFile(raw::defaultSignatureFilePath(), raw::SignatureFileKind::Default);
        if (load.refused) message(q(load.message));
        if (!add(load)) return end();
    }
    if (!path_->text().isEmpty()) {
        raw::SignatureLoad load =
            raw::loadSignatureFile(path_->text().toStdString(), raw::SignatureFileKind::User);
        if (load.refused) {
            message(q(load.message));
            return end();
        }
        if (!add(load)) return end();
    }
    if (engine->recordCount() == 0) {
        message(kEnterInfoFileText);
        return end();
    }
    uint64_t length = volumeRowBytes(row_);
    FileReadSeek* reader = window().state().currentReader.get();
    if (length == 0 || reader == nullptr) {
        message(kZeroSizeVolumeText);
        return end();
    }
    rangeStart_ = row_.startSector > 0 ? static_cast<uint64_t>(row_.startSector) * 512 : 0;
    uint64_t device = reader->sizeBytes();
    length = rangeStart_ < device ? std::min(length, device - rangeStart_) : 0;
    engine->setScanInputs(*reader, rangeStart_, length);
    engine_ = std::move(engine);
    ++parses_;
    setInputsEnabled(false);
    status_->setText(kProcessingText);
    raw::myJpg* running = engine_.get();
    runner_->start([this, running] { return running->scan(*reporter_, runner_->control()); });
}

void RawRecoveryDialog::scanFinished() {
    // A new root below those of earlier Parses, as each Parse adds one.
    QSignalBlocker block(tree_);
    auto* root = new QTreeWidgetItem(tree_, QStringList(q(raw::kRootText)));
    root->setFlags(root->flags() | Qt::ItemIsUserCheckable);
    root->setCheckState(0, Qt::Unchecked);
    root->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
    for (const raw::CarveCategory& c : engine_->categories()) {
        auto* node = new QTreeWidgetItem(root, QStringList(q(c.label())));
        node->setFlags(node->flags() | Qt::ItemIsUserCheckable);
        node->setCheckState(0, Qt::Unchecked);
        node->setIcon(0, style()->standardIcon(QStyle::SP_DirIcon));
        for (size_t i : c.finds) {
            auto* item = new QTreeWidgetItem(node, QStringList(q(engine_->finds()[i].text)));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
            item->setIcon(0, style()->standardIcon(QStyle::SP_FileIcon));
            item->setData(0, kParseRole, parses_);
            item->setData(0, kFindRole, static_cast<qulonglong>(i));
        }
    }
    root->setExpanded(true);
    setInputsEnabled(true);
    browse_->setEnabled(false);  // as after every scan, until the page is opened again
    path_->setEnabled(false);
    setRunControlsShown(false);
    status_->setText(kProcessingDoneText);
}

void RawRecoveryDialog::showFinds(QTreeWidgetItem* item) {
    list_->clear();
    for (int i = 0; i < item->childCount(); ++i) {
        QTreeWidgetItem* child = item->child(i);
        if (child->data(0, kFindRole).isValid()) list_->addItem(child->text(0));
    }
}

void RawRecoveryDialog::saveTicked() {
    if (runner_->running()) {
        message("Please wait for other process to complete");
        return;
    }
    // Finds of earlier Parses belong to engines that are gone: only the last one's count.
    std::vector<size_t> chosen;
    bool anyTicked = false;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it) {
        QTreeWidgetItem* item = *it;
        if (item->checkState(0) != Qt::Checked || !item->data(0, kFindRole).isValid()) continue;
        anyTicked = true;
        if (item->data(0, kParseRole).toInt() == parses_) chosen.push_back(item->data(0, kFindRole).toULongLong());
    }
    if (!anyTicked) {
        message(kSelectTreeItemText);
        return;
    }
    if (chosen.empty() || !engine_) return;
    std::filesystem::path folder =
        window().prompter().chooseFolder(this, "Please choose a folder.", QString()).toStdString();
    if (folder.empty()) {
        message(kSelectOutputFolderText);
        return;
    }
    FileReadSeek* reader = window().state().currentReader.get();
    std::string why;
    if (reader != nullptr && platform::outputIsOnDevice(folder, reader->path(), why)) {
        message(q(why));
        return;
    }
    std::string error;
    auto top = std::make_shared<std::optional<platform::OutputFolder>>(platform::OutputFolder::open(folder, error));
    if (!*top) {
        message(q(error));
        return;
    }
    saving_ = true;
    setInputsEnabled(false);
    setRunControlsShown(true);
    raw::myJpg* engine = engine_.get();
    uint64_t start = rangeStart_;
    runner_->start([this, engine, reader, start, top, chosen] {
        SaveTotals totals = raw::saveCarvedFinds(*engine, *reader, start, **top, chosen, *reporter_,
                                                 runner_->control());
        std::string text = "saved " + std::to_string(totals.saved) + " files, " +
                           std::to_string(totals.failed) + " failed";
        reporter_->setStatus(text);
        reporter_->message(text);
        return totals.failed == 0;
    });
}

}  // namespace lazarine::app
