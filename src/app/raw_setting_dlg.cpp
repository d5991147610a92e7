/*
 * Builds the signature editor: a form of boxes, each with a "?" help button, a read-only path box
 * with "..." and Save, and OK and Cancel. "..." opens a new or emptied file and keeps it open in
 * file_ for the dialog's life. Each Save reads the boxes into raw::EditorFields, has
 * raw::recordFromEditor turn them into a record using the file's current length, encodes it and
 * appends it to the end of that file. Typing in any box or toggling the check box sets edited_,
 * and a successful Save clears it. OK uses that flag to decide whether to ask before closing;
 * Cancel rejects without asking.
 */
#include "app/raw_setting_dlg.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QToolButton>
#include <QVBoxLayout>

#include "raw/signature_record.h"
#include "ui/prompter.h"

namespace lazarine::app {

namespace {

// A "?" button whose tooltip is the help text, set again when it is pressed.
QToolButton* helpButton(QWidget* parent, const QString& text, const QString& afterPress = {}) {
    // The tooltip starts as `text`. Pressing the button switches it to `afterPress` when one was
    // given and otherwise sets `text` again, so a button made without a second text never changes.
    // The button itself is the connection's context, so the connection ends when the button is
    // destroyed.
    auto* b = new QToolButton(parent);
    b->setText("?");
    b->setToolTip(text);
    QObject::connect(b, &QToolButton::clicked, b, [b, text, afterPress] {
        b->setToolTip(afterPress.isEmpty() ? text : afterPress);
    });
    return b;
}

}  // namespace

RawSettingDlg::RawSettingDlg(ui::Prompter& prompter, QWidget* parent)
    : QDialog(parent), prompter_(prompter) {
    setWindowTitle(ui::kApplicationTitle);
    auto* form = new QFormLayout;
    // One validator serves every numeric box and belongs to the dialog. The pattern's "*" also
    // accepts an empty box, so the optional fields can stay blank while still refusing any
    // non-digit character.
    auto digits = new QRegularExpressionValidator(QRegularExpression("[0-9]*"), this);
    // Lays out one form row: the field takes the spare width and the help button sits at its
    // right. The check box row passes an empty label.
    auto row = [&](const QString& label, QWidget* field, QToolButton* help) {
        auto* line = new QHBoxLayout;
        line->addWidget(field, 1);
        line->addWidget(help);
        form->addRow(label, line);
    };
    // Makes a box owned by the dialog. Only boxes made with `numbers` true get the digit
    // validator.
    auto edit = [&](bool numbers) {
        auto* e = new QLineEdit(this);
        if (numbers)
            e->setValidator(digits);
        return e;
    };
    extension_ = edit(false);
    // The start and end signatures take free text, not digits only, because they are written as
    // comma-separated lists such as the one in their help text.
    start_ = edit(false);
    end_ = edit(false);
    // Offsets, lengths and sizes accept digits only.
    sizeOffset_ = edit(true);
    sizeLength_ = edit(true);
    includesHeader_ = new QCheckBox("Size includes header size", this);
    headerSize_ = edit(true);
    skip_ = edit(true);
    approx_ = edit(true);
    category_ = edit(false);
    row("File Extention :", extension_,
        helpButton(this,
                   "Enter file extention .\n Example 'jpg','mp3','avi',..etc.\n Do not put a "
                   "dot(.) before extention(i.e .mp3)",
                   "here enter the file extentiom .\n Example 'jpg','mp3','avi',..etc.\n Do not "
                   "put a dot(.) before extention(i.e .mp3)"));
    row("Starting Signature :", start_,
        helpButton(this,
                   "here enter the file signature that happens to be in the starting of the "
                   "file.\n example 0x89,0x50,0x4E,0x47  for png File"));
    row("Ending Signature :", end_,
        helpButton(this,
                   "here enter the file signature that happens to be in the end of the file.\n "
                   "Example 0x49,0x45,0x4E,0x44,0xAE,0x42,0x60,0x82 for png File.\n its optional "
                   "Field .you can leave it if you dont know ."));
    row("Offset to Size Byte :", sizeOffset_,
        helpButton(
            this,
            "if  the size of file is given in the header and you know its offset please enter that "
            "offset here.\n its optional Field .you can leave it if you don't know."));
    row("Number Of Bytes In Size :", sizeLength_,
        helpButton(this,
                   "if  you know how many bytes represents size please enter that number of bytes  "
                   "here.\n its optional Field .you can leave it ifyou  don't know."));
    row("", includesHeader_,
        helpButton(this,
                   "check this checkbox if the size alkso includes the header size else leave "
                   "it.\n its optional Field .you can leave it if you don't know."));
    row("Header size :", headerSize_,
        helpButton(this,
                   "please enter the header size in bytes here.\n its optional Field .you can "
                   "leave it if you don't know."));
    row("Size_to_skip_WhileParsing :", skip_,
        helpButton(
            this,
            "when we find the file signature you mentioned  above we can skip further file "
            "scanning by an amount you enter here.\n For example mp3 are generally greater then 2 "
            "mb .so you can enter 2097152 bytes here.\n its optional Field .you can leave it ."));
    row("Approx file size :", approx_,
        helpButton(this,
                   "please enter approx file size here.\n its optional Field .you can leave it if "
                   "you don't know."));
    row("Put Under Category :", category_,
        helpButton(this, "here enter the name of category you want to put these files under"));

    auto* group = new QGroupBox("Select Path to Save Entries", this);
    auto* pathRow = new QHBoxLayout(group);
    path_ = new QLineEdit(group);
    // Only chooseFile writes this box, so it shows the name of the file that Save writes to, or
    // nothing when no file is open.
    path_->setReadOnly(true);
    auto* browse = new QPushButton("...", group);
    auto* save = new QPushButton("Save", group);
    save->setToolTip("Save");
    pathRow->addWidget(path_, 1);
    pathRow->addWidget(browse);
    pathRow->addWidget(save);

    auto* ok = new QPushButton("OK", this);
    ok->setToolTip("OK");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setToolTip("Cancel");
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(group);
    layout->addLayout(bottom);

    connect(browse, &QPushButton::clicked, this, &RawSettingDlg::chooseFile);
    connect(save, &QPushButton::clicked, this, &RawSettingDlg::saveRecord);
    // Records are written by Save alone: OK asks before an unsaved entry is dropped.
    ok->setObjectName("okButton");
    connect(ok, &QPushButton::clicked, this, &RawSettingDlg::confirmAndClose);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited is emitted only for the user's own typing, not for setText, so filling the boxes
    // from code does not mark the entry as edited.
    for (QLineEdit* box : {extension_, start_, end_, sizeOffset_, sizeLength_, headerSize_, skip_,
                           approx_, category_})
        connect(box, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    // toggled is also emitted for changes made from code, so any change to the check box marks the
    // entry as edited.
    connect(includesHeader_, &QCheckBox::toggled, this, [this] { edited_ = true; });
}

void RawSettingDlg::confirmAndClose() {
    // An entry only counts as unsaved when something changed since the last Save and the starting
    // signature is not blank. For example, edits that leave the start box empty close without
    // asking. Which question is asked depends on whether a file is open.
    const bool entry = edited_ && !start_->text().trimmed().isEmpty();
    if (entry && !prompter_.ask(this, file_ ? kEntryNotSavedQuestion : kEntryWithoutFileQuestion,
                                ui::Prompter::Icon::Question, ui::Prompter::Default::No)) {
        return;
    }
    accept();
}

void RawSettingDlg::chooseFile() {
    // The previous file is closed before the new one is opened, so a failed or cancelled choice
    // leaves no file open and Save then asks for one. Opening with in, out and trunc creates a
    // missing file and empties an existing one.
    QString chosen = prompter_.chooseNewFile(this, ui::kApplicationTitle);
    file_.reset();
    auto file = std::make_unique<std::fstream>(
        chosen.toStdString(), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    // An empty name means the chooser was cancelled; it gets the same message as a file that could
    // not be opened.
    if (chosen.isEmpty() || !*file) {
        prompter_.message(this, kFileCannotBeCreatedText);
        return;
    }
    file_ = std::move(file);
    path_->setText(chosen);
}

void RawSettingDlg::saveRecord() {
    // Nothing can be appended without a file: the user is told to choose one with "..." first.
    if (!file_) {
        prompter_.message(this, kChooseSignatureFileText);
        return;
    }
    raw::EditorFields f;
    f.extension = extension_->text().toStdString();
    f.startSignature = start_->text().toStdString();
    f.endSignature = end_->text().toStdString();
    f.sizeFieldOffset = sizeOffset_->text().toStdString();
    f.sizeFieldLength = sizeLength_->text().toStdString();
    f.sizeIncludesHeader = includesHeader_->isChecked();
    f.headerSize = headerSize_->text().toStdString();
    f.skipSize = skip_->text().toStdString();
    f.approxFileSize = approx_->text().toStdString();
    f.category = category_->text().toStdString();
    // Seeking to the end makes the write append after the existing records, and tellp then gives
    // the file's length in bytes, for example 0 before the first record, which recordFromEditor
    // receives.
    file_->seekp(0, std::ios::end);
    auto length = static_cast<uint64_t>(file_->tellp());
    std::string error;
    std::optional<raw::SignatureRecord> record = raw::recordFromEditor(f, length, error);
    // When the fields do not make a record, `error` holds the message shown, nothing is written
    // and edited_ stays set.
    if (!record) {
        prompter_.message(this, QString::fromStdString(error));
        return;
    }
    auto bytes = raw::encodeSignatureRecord(*record);
    file_->write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    file_->flush();
    // Checking the stream after the flush covers a failed write as well as a failed flush. On
    // failure edited_ stays set, so OK still asks before the entry is dropped.
    if (!*file_) {
        prompter_.message(this, kFileCannotBeCreatedText);
        return;
    }
    // Only a written and flushed record clears the flag, so pressing OK right after a successful
    // Save closes without asking.
    edited_ = false;
    prompter_.message(this, raw::kRecordSavedText);
}

}  // namespace lazarine::app
