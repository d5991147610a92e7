#pragma once
// The scan page's preview of one recovered file: a picture when Qt's image readers know
// the data, the text when it reads as text, else a hex view. It shows bytes already read
// into memory; it never reads the volume itself.

#include <QImage>
#include <QWidget>

#include "scan/preview.h"

class QLabel;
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

    // Bytes of a file shown as hex at most: the view stays quick to fill.
    static constexpr size_t kHexBytes = 16 * 1024;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitPicture();

    Kind kind_ = Kind::None;
    QLabel* caption_;
    QStackedWidget* pages_;
    QLabel* picture_;
    QPlainTextEdit* text_;
    QImage image_;
};

}  // namespace lazarine::ui
