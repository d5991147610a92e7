#pragma once
// The signature editor: appends one signature record per Save to the file chosen with
// "...", which always starts empty.

#include <QDialog>

#include <fstream>
#include <memory>

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace lazarine::ui {
class Prompter;
}

namespace lazarine::app {

inline constexpr const char* kFileCannotBeCreatedText = "file can not be created";
inline constexpr const char* kChooseSignatureFileText =
    "Choose the signature file to save to with \"...\" first.";
// OK with an entry in the boxes that no Save wrote.
inline constexpr const char* kEntryWithoutFileQuestion =
    "This entry has no signature file to go to: choose one with \"...\" and press Save to keep "
    "it. Close and drop the entry?";
inline constexpr const char* kEntryNotSavedQuestion =
    "This entry was not saved: press Save to add it to the signature file. Close and drop the "
    "entry?";

class RawSettingDlg : public QDialog {
    Q_OBJECT
public:
    RawSettingDlg(ui::Prompter& prompter, QWidget* parent);

    QLineEdit* extension() const { return extension_; }
    QLineEdit* startSignature() const { return start_; }
    QLineEdit* endSignature() const { return end_; }
    QLineEdit* sizeFieldOffset() const { return sizeOffset_; }
    QLineEdit* sizeFieldLength() const { return sizeLength_; }
    QCheckBox* sizeIncludesHeader() const { return includesHeader_; }
    QLineEdit* headerSize() const { return headerSize_; }
    QLineEdit* skipSize() const { return skip_; }
    QLineEdit* approxFileSize() const { return approx_; }
    QLineEdit* category() const { return category_; }
    QLineEdit* path() const { return path_; }

    // "...": the file to write, created empty (an existing one is truncated).
    void chooseFile();
    // "Save": appends one record made from the boxes.
    void saveRecord();
    // "OK": closes; an entry in the boxes that no Save wrote is dropped only on a Yes.
    void confirmAndClose();

private:
    ui::Prompter& prompter_;
    std::unique_ptr<std::fstream> file_;
    // The boxes changed since the last record was saved.
    bool edited_ = false;
    QLineEdit* extension_;
    QLineEdit* start_;
    QLineEdit* end_;
    QLineEdit* sizeOffset_;
    QLineEdit* sizeLength_;
    QCheckBox* includesHeader_;
    QLineEdit* headerSize_;
    QLineEdit* skip_;
    QLineEdit* approx_;
    QLineEdit* category_;
    QLineEdit* path_;
};

}  // namespace lazarine::app
