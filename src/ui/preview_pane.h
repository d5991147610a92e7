#pragma once
// The scan page's preview of one recovered file: a picture when Qt's image readers know
// the data, the text when it reads as text, else a hex view. It shows bytes already read
// into memory; it never reads the volume itself.

#include <QImage>
#include <QWidget>

#include <vector>

#include "scan/preview.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;

namespace lazarine::ui {

class PreviewPane : public QWidget {
    Q_OBJECT
public:
    enum class Kind { None, Picture, Text, Hex };

    explicit PreviewPane(QWidget* parent = nullptr);

    // Shows `preview`, the first bytes of the file `name`.
    void showFile(const QString& name, const PreviewData& preview);
    // Shows only a line such as "No file selected".
    void showNote(const QString& text);

    Kind kind() const { return kind_; }
    QString caption() const;
    QString shownText() const;
    const QImage& picture() const { return image_; }

    // The hex view of the bytes read: shown at once for data that is neither a picture
    // nor text, and at the user's wish for any file.
    void setHexShown(bool shown);
    // Moves the hex view to an offset typed as decimal or "0x…"; false (with a note) when
    // it is malformed or lies past the bytes read.
    bool goToOffset(const QString& text);
    // Finds the next place of the typed bytes ("4d 5a" or "\"text\"") after the last
    // find, and shows it selected; false (with a note) when there is none.
    bool findNext(const QString& text);
    // The line under the hex view: where a find is, or why there is none.
    QString hexNote() const;
    // The offset the hex view starts at and the selected text in it.
    size_t hexFrom() const { return hexFrom_; }
    QString selectedText() const;
    QLineEdit* offsetField() const { return offsetField_; }
    QLineEdit* findField() const { return findField_; }

    // Bytes of a file shown as hex at most: the view stays quick to fill.
    static constexpr size_t kHexBytes = 16 * 1024;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitPicture();
    // Shows the hex lines from `from` on, with `length` bytes at `select` selected.
    void showHex(size_t from, size_t select, size_t length);
    void showByKind();

    Kind kind_ = Kind::None;
    Kind contentKind_ = Kind::None;  // what the bytes are, whatever view is chosen
    std::vector<uint8_t> bytes_;
    size_t hexFrom_ = 0;
    size_t nextFind_ = 0;
    QWidget* hexBar_;
    QCheckBox* hexToggle_;
    QLineEdit* offsetField_;
    QLineEdit* findField_;
    QLabel* hexNote_;
    QLabel* caption_;
    QStackedWidget* pages_;
    QLabel* picture_;
    QPlainTextEdit* text_;
    QImage image_;
};

}  // namespace lazarine::ui
