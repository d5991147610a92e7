/*
 * Shows the first bytes of a recovered file as a picture, as text, or as a hex dump. showFile
 * chooses the view once, and showByKind redraws it whenever the Hex box changes. contentKind_
 * records what the bytes are and kind_ records what is shown, so the Hex box can switch away and
 * back. goToOffset and findNext both move the hex view through showHex, and nextFind_ carries the
 * search position between calls. showNote empties bytes_, so the hex actions do nothing until a
 * file is shown.
 */
#include "ui/preview_pane.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/display_format.h"
#include "ui/thumbnail_view.h"

namespace lazarine::ui {

PreviewPane::PreviewPane(QWidget* parent) : QWidget(parent) {
    setObjectName("previewPane");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    caption_ = new QLabel(this);
    caption_->setObjectName("previewCaption");
    // Plain text, because captions and notes carry names from the scanned volume, which must not
    // be read as rich text.
    caption_->setTextFormat(Qt::PlainText);
    pages_ = new QStackedWidget(this);
    picture_ = new QLabel(pages_);
    picture_->setAlignment(Qt::AlignCenter);
    // This minimum overrides the pixmap's size hint, letting the layout shrink the label so that
    // fitPicture can scale the picture down.
    picture_->setMinimumSize(1, 1);
    picture_->setTextFormat(Qt::PlainText);
    text_ = new QPlainTextEdit(pages_);
    text_->setReadOnly(true);
    text_->setLineWrapMode(QPlainTextEdit::NoWrap);
    pages_->addWidget(picture_);
    pages_->addWidget(text_);

    hexBar_ = new QWidget(this);
    auto* bar = new QHBoxLayout(hexBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    hexToggle_ = new QCheckBox("Hex", hexBar_);
    hexToggle_->setObjectName("hexToggle");
    offsetField_ = new QLineEdit(hexBar_);
    offsetField_->setObjectName("hexOffset");
    offsetField_->setPlaceholderText("Go to offset");
    offsetField_->setToolTip("An offset in the file: decimal, or hexadecimal after 0x.");
    findField_ = new QLineEdit(hexBar_);
    findField_->setObjectName("hexFind");
    findField_->setPlaceholderText("Find bytes");
    findField_->setToolTip("Hexadecimal bytes such as 4d 5a, or text in double quotes.");
    auto* findButton = new QPushButton("Find next", hexBar_);
    findButton->setObjectName("hexFindNext");
    // Off, so the button does not become the default button of a dialog the pane sits in, since
    // Enter is handled by the fields' returnPressed.
    findButton->setAutoDefault(false);
    bar->addWidget(hexToggle_);
    bar->addWidget(offsetField_, 1);
    bar->addWidget(findField_, 1);
    bar->addWidget(findButton);
    hexNote_ = new QLabel(this);
    hexNote_->setObjectName("hexNote");
    hexNote_->setTextFormat(Qt::PlainText);
    connect(hexToggle_, &QCheckBox::toggled, this, &PreviewPane::setHexShown);
    connect(offsetField_, &QLineEdit::returnPressed, this,
            [this] { goToOffset(offsetField_->text()); });
    connect(findField_, &QLineEdit::returnPressed, this, [this] { findNext(findField_->text()); });
    connect(findButton, &QPushButton::clicked, this, [this] { findNext(findField_->text()); });

    layout->addWidget(caption_);
    layout->addWidget(pages_, 1);
    layout->addWidget(hexBar_);
    layout->addWidget(hexNote_);
    showNote("Select a file to preview it.");
}

void PreviewPane::showNote(const QString& text) {
    // With bytes_ empty, setHexShown, goToOffset and findNext return at once.
    kind_ = contentKind_ = Kind::None;
    image_ = {};
    bytes_.clear();
    hexBar_->hide();
    hexNote_->clear();
    caption_->setText("Preview");
    picture_->setPixmap({});
    picture_->setText(text);
    pages_->setCurrentWidget(picture_);
}

void PreviewPane::showFile(const QString& name, const PreviewData& preview) {
    QString note;
    // A failed read is noted in preference to a cut preview.
    if (preview.readFailed)
        note = " (the volume did not give all of its data)";
    else if (preview.cut)
        note = QString(" (first %1)").arg(QString::fromStdString(sizeText(preview.bytes.size())));
    caption_->setText(name + note);
    image_ = {};
    bytes_ = preview.bytes;
    // A new file starts its hex view and its searches at offset 0.
    hexFrom_ = nextFind_ = 0;
    hexNote_->clear();
    if (bytes_.empty()) {
        kind_ = contentKind_ = Kind::None;
        hexBar_->hide();
        picture_->setPixmap({});
        picture_->setText(preview.readFailed ? "The file's data could not be read."
                                             : "The file is empty.");
        pages_->setCurrentWidget(picture_);
        return;
    }
    const std::span<const uint8_t> bytes(bytes_);
    const bool text = looksLikeText(bytes);
    // Only data that does not read as text is tried as a picture; a decoded picture wins, then
    // text, and otherwise hex.
    if (!text)
        image_ = pictureOf(bytes_);
    contentKind_ = !image_.isNull() ? Kind::Picture : text ? Kind::Text : Kind::Hex;
    hexBar_->show();
    {
        // The signal is blocked so that setting the box does not reach setHexShown before
        // showByKind runs. For hex-only data the box stays ticked and disabled, since there is no
        // other view.
        const QSignalBlocker quiet(hexToggle_);
        hexToggle_->setChecked(contentKind_ == Kind::Hex);
        hexToggle_->setEnabled(contentKind_ != Kind::Hex);
    }
    showByKind();
}

void PreviewPane::showByKind() {
    if (contentKind_ == Kind::Picture && !hexToggle_->isChecked()) {
        kind_ = Kind::Picture;
        picture_->setText({});
        pages_->setCurrentWidget(picture_);
        fitPicture();
        return;
    }
    if (contentKind_ == Kind::Text && !hexToggle_->isChecked()) {
        kind_ = Kind::Text;
        // The hex view switches to a fixed font, so the text view takes back the pane's own font.
        text_->setFont(font());
        text_->setPlainText(QString::fromUtf8(reinterpret_cast<const char*>(bytes_.data()),
                                              static_cast<qsizetype>(bytes_.size())));
        text_->moveCursor(QTextCursor::Start);
        pages_->setCurrentWidget(text_);
        return;
    }
    // Hex, whether chosen or the only view, reopens where the last hex view started, with nothing
    // selected.
    showHex(hexFrom_, 0, 0);
}

void PreviewPane::setHexShown(bool shown) {
    if (bytes_.empty())
        return;
    // Setting the box emits toggled, which calls this again with the box already matching;
    // returning here keeps the view from being drawn twice.
    if (hexToggle_->isChecked() != shown) {
        hexToggle_->setChecked(shown);  // comes back here through toggled
        return;
    }
    showByKind();
}

void PreviewPane::showHex(size_t from, size_t select, size_t length) {
    kind_ = Kind::Hex;
    // The start is rounded down to a 16-byte line; for example, from 100 gives 96.
    hexFrom_ = from - from % 16;
    text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    text_->setPlainText(QString::fromStdString(hexDump(bytes_, kHexBytes, hexFrom_)));
    QTextCursor cursor(text_->document());
    // With nothing to select, or a target above the dump's start, no selection is made and the
    // cursor sits at the top.
    if (length > 0 && select >= hexFrom_) {
        // The selection covers the found bytes on their first line.
        const size_t line = (select - hexFrom_) / 16;
        const size_t first = select % 16;
        const size_t last = std::min<size_t>(15, first + length - 1);
        const size_t start = line * kHexDumpLineLength + hexDumpColumn(first);
        // The 2 covers both hex digits of the last byte.
        const size_t end = line * kHexDumpLineLength + hexDumpColumn(last) + 2;
        cursor.setPosition(static_cast<int>(start));
        cursor.setPosition(static_cast<int>(end), QTextCursor::KeepAnchor);
    }
    text_->setTextCursor(cursor);
    text_->ensureCursorVisible();
    pages_->setCurrentWidget(text_);
}

bool PreviewPane::goToOffset(const QString& typed) {
    if (bytes_.empty())
        return false;
    const std::optional<uint64_t> offset = parseOffset(typed.toStdString());
    if (!offset) {
        hexNote_->setText("Type an offset as a decimal number, or hexadecimal after 0x.");
        return false;
    }
    if (*offset >= bytes_.size()) {
        hexNote_->setText(QString("Offset %1 lies past the %2 bytes read for the preview.")
                              .arg(*offset)
                              .arg(bytes_.size()));
        return false;
    }
    // Switches to the hex view first, which draws it at the old start; showHex then moves it.
    setHexShown(true);
    // Ends a few lines before, so that the offset's line is not the first one shown.
    const size_t at = static_cast<size_t>(*offset);
    // For example, offset 200 starts from 136, which rounds down to 128, so the offset falls on
    // the fifth line; offsets below 64 start from 0.
    showHex(at >= 64 ? at - 64 : 0, at, 1);
    // A search after a jump starts from the offset itself.
    nextFind_ = at;
    hexNote_->setText(QString("Offset %1 (0x%2)").arg(at).arg(at, 0, 16));
    return true;
}

bool PreviewPane::findNext(const QString& typed) {
    if (bytes_.empty())
        return false;
    const std::optional<std::vector<uint8_t>> pattern = parseBytePattern(typed.toStdString());
    if (!pattern) {
        hexNote_->setText("Type bytes as hexadecimal pairs (4d 5a), or text in double quotes.");
        return false;
    }
    std::optional<size_t> found = findBytes(bytes_, *pattern, nextFind_);
    // Past the last find the search starts again at the top.
    if (!found && nextFind_ > 0)
        found = findBytes(bytes_, *pattern, 0);
    if (!found) {
        hexNote_->setText(
            QString("Not found in the %1 bytes read for the preview.").arg(bytes_.size()));
        return false;
    }
    setHexShown(true);
    showHex(*found >= 64 ? *found - 64 : 0, *found, pattern->size());
    // Set one past the match, so the next Find next moves on and can still find an overlapping
    // match.
    nextFind_ = *found + 1;
    hexNote_->setText(QString("Found at offset %1 (0x%2)").arg(*found).arg(*found, 0, 16));
    return true;
}

QString PreviewPane::hexNote() const {
    return hexNote_->text();
}

QString PreviewPane::selectedText() const {
    return text_->textCursor().selectedText();
}

QString PreviewPane::caption() const {
    return caption_->text();
}

QString PreviewPane::shownText() const {
    // When a picture or only a note is shown, the label's text is returned, which is empty while a
    // picture is shown.
    return kind_ == Kind::Text || kind_ == Kind::Hex ? text_->toPlainText() : picture_->text();
}

void PreviewPane::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only a shown picture depends on the pane's size.
    if (kind_ == Kind::Picture && !image_.isNull())
        fitPicture();
}

void PreviewPane::fitPicture() {
    // Small pictures keep their size; larger ones shrink to the pane.
    QSize room = pages_->size();
    // Scaled from the stored image each time, so repeated resizes do not blur it; before the pane
    // has a size, the picture is shown unscaled.
    QImage shown = image_;
    if (!room.isEmpty() && (image_.width() > room.width() || image_.height() > room.height()))
        shown = image_.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    picture_->setPixmap(QPixmap::fromImage(shown));
}

}  // namespace lazarine::ui
