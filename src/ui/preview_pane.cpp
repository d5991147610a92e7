#include "ui/preview_pane.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QImageReader>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/display_format.h"

namespace lazarine::ui {

namespace {

QImage decodePicture(const std::vector<uint8_t>& bytes) {
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Sizes come from the file's header: a picture claiming to be huge is not previewed.
    QSize size = reader.size();
    if (reader.format().isEmpty() ||
        (size.isValid() && (qint64)size.width() * size.height() > 64'000'000))
        return {};
    QImage image = reader.read();
    return image;
}

}  // namespace

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName("previewPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    caption_ = new QLabel(this);
    caption_->setObjectName("previewCaption");
    caption_->setTextFormat(Qt::PlainText);
    pages_ = new QStackedWidget(this);
    picture_ = new QLabel(pages_);
    picture_->setAlignment(Qt::AlignCenter);
    picture_->setMinimumSize(1, 1);
    picture_->setTextFormat(Qt::PlainText);
    text_ = new QPlainTextEdit(pages_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    pages_->addWidget(picture_);
    pages_->addWidget(text_);
    layout->addWidget(caption_);
    layout->addWidget(pages_, 1);
    showNote("Select a file to preview it.");
}

void PreviewPane::showNote(const QString& text) {
    kind_ = Kind::None;
    image_ = {};
    caption_->setText("Preview");
    picture_->setPixmap({});
    picture_->setText(text);
    pages_->setCurrentWidget(picture_);
}

void PreviewPane::showFile(const QString& name, const PreviewData& preview) {
    QString note;
    if (preview.readFailed)
        note = " (the volume did not give all of its data)";
    else if (preview.cut)
        note = QString(" (first %1)").arg(QString::fromStdString(sizeText(preview.bytes.size())));
    caption_->setText(name + note);
    image_ = {};
    if (preview.bytes.empty()) {
        kind_ = Kind::None;
        picture_->setPixmap({});
        picture_->setText(preview.readFailed ? "The file's data could not be read."
                                             : "The file is empty.");
        pages_->setCurrentWidget(picture_);
        return;
    }
    const std::span<const uint8_t> bytes(preview.bytes);
    if (!looksLikeText(bytes))
        image_ = decodePicture(preview.bytes);
    if (!image_.isNull()) {
        kind_ = Kind::Picture;
        picture_->setText({});
        pages_->setCurrentWidget(picture_);
        fitPicture();
        return;
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    if (looksLikeText(bytes)) {
        kind_ = Kind::Text;
        text_->setFont(font());
        text_->setPlainText(QString::fromUtf8(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size())));
    } else {
        kind_ = Kind::Hex;
        text_->setFont(fixed);
        text_->setPlainText(QString::fromStdString(hexDump(bytes, kHexBytes)));
    }
    text_->moveCursor(QTextCursor::Start);
    pages_->setCurrentWidget(text_);
}

QString PreviewPane::caption() const {
    return caption_->text();
}

QString PreviewPane::shownText() const {
    return kind_ == Kind::Text || kind_ == Kind::Hex ? text_->toPlainText() : picture_->text();
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (kind_ == Kind::Picture)
        fitPicture();
}

void PreviewPane::fitPicture() {
    // Small pictures keep their size; larger ones shrink to the pane.
    QSize room = pages_->size();
    QImage shown = image_;
    if (!room.isEmpty() && (image_.width() > room.width() || image_.height() > room.height()))
        shown = image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture_->setPixmap(QPixmap::fromImage(shown));
}

}  // namespace lazarine::ui
