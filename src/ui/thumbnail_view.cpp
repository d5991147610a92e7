/*
 * Decodes pictures for thumbnails and keeps the tile list that shows them. Each tile stores its
 * file-list row, a pending flag and a decoded flag as item data. setPictures builds every tile as
 * pending; the caller walks them with nextPending and hands each image to setThumbnail, which
 * clears the pending flag. updating_ is raised around every change the code makes itself, so
 * itemChanged reports a tick toggle only when the user made it.
 */
#include "ui/thumbnail_view.h"

#include <QBuffer>
#include <QImageReader>

namespace lazarine::ui {

namespace {

// Item data: the list row, and whether the tile still waits for its thumbnail.
constexpr int kRowRole = Qt::UserRole;
constexpr int kPendingRole = Qt::UserRole + 1;
constexpr int kDecodedRole = Qt::UserRole + 2;

}  // namespace

bool isPictureName(const QString& name) {
    // Built once from the space-separated list. The extension is compared in lower case, so
    // "IMG.JPG" matches jpg, while a name without a dot, or one ending in a dot, matches nothing.
    static const QStringList pictures = QString(kPictureExtensions).split(' ');
    const qsizetype dot = name.lastIndexOf('.');
    return dot >= 0 && pictures.contains(name.mid(dot + 1).toLower());
}

QImage pictureOf(std::span<const uint8_t> bytes, int side) {
    // fromRawData wraps the caller's bytes without copying them, so `bytes` has to stay alive
    // until read() returns.
    QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<qsizetype>(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    // Sizes come from the file's header: a picture claiming to be huge is not decoded (a
    // scaled one may be larger, since it is decoded small).
    const QSize size = reader.size();
    // The pixel ceiling is higher when a side is given, because the picture is then decoded small.
    // For example, 20000x20000 = 400,000,000 pixels passes for a thumbnail but not at full size.
    const qint64 most = side > 0 ? 400'000'000 : 64'000'000;
    // An empty format means no reader recognised the content. A size the header does not give is
    // invalid and is not held against the picture.
    if (reader.format().isEmpty() ||
        (size.isValid() && static_cast<qint64>(size.width()) * size.height() > most))
        return {};
    // Readers that can scale while decoding (JPEG) do so: far less work than full size.
    if (side > 0 && size.isValid() && !size.isEmpty())
        reader.setScaledSize(
            size.scaled(QSize(side, side), Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    return reader.read();
}

ThumbnailView::ThumbnailView(QWidget* parent) : QListWidget(parent) {
    setObjectName("thumbnailView");
    setViewMode(QListView::IconMode);
    setIconSize(QSize(kSide, kSide));
    setGridSize(QSize(kSide + 40, kSide + 44));
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setWordWrap(true);
    setTextElideMode(Qt::ElideMiddle);
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (!updating_)
            emit rowTickToggled(item->data(kRowRole).toInt());
    });
    connect(this, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { emit rowActivated(item->data(kRowRole).toInt()); });
    connect(this, &QListWidget::currentItemChanged, this, [this](QListWidgetItem* item) {
        // currentItemChanged passes null when the list is cleared, so there is no row to report.
        if (item != nullptr)
            emit rowSelected(item->data(kRowRole).toInt());
    });
}

void ThumbnailView::setPictures(const std::vector<Picture>& pictures) {
    updating_ = true;
    clear();
    for (const Picture& p : pictures) {
        auto* item = new QListWidgetItem(p.icon, p.name, this);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(p.ticked ? Qt::Checked : Qt::Unchecked);
        item->setData(kRowRole, p.row);
        // Every tile starts pending so that nextPending finds them in order. kDecodedRole stays
        // unset, so hasThumbnail is false until a decoded image arrives.
        item->setData(kPendingRole, true);
        item->setToolTip(p.name);
    }
    updating_ = false;
}

int ThumbnailView::rowOf(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr ? it->data(kRowRole).toInt() : -1;
}

// A linear scan from the first tile, so one call costs up to the tile count; tiles ended by
// setThumbnail are passed over.
int ThumbnailView::nextPending() const {
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(kPendingRole).toBool())
            return i;
    return -1;
}

void ThumbnailView::setThumbnail(int index, const QImage& image) {
    QListWidgetItem* it = item(index);
    if (it == nullptr)
        return;
    updating_ = true;
    it->setData(kPendingRole, false);
    // A null image still ends the wait, but the tile keeps its icon and hasThumbnail stays false.
    it->setData(kDecodedRole, !image.isNull());
    if (!image.isNull())
        it->setIcon(QIcon(QPixmap::fromImage(image)));
    updating_ = false;
}

bool ThumbnailView::hasThumbnail(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr && it->data(kDecodedRole).toBool();
}

void ThumbnailView::showTicks(const std::function<bool(int row)>& ticked) {
    updating_ = true;
    for (int i = 0; i < count(); ++i) {
        const Qt::CheckState state =
            ticked(item(i)->data(kRowRole).toInt()) ? Qt::Checked : Qt::Unchecked;
        // Only tiles whose state differs are touched, which saves needless itemChanged signals and
        // repaints.
        if (item(i)->checkState() != state)
            item(i)->setCheckState(state);
    }
    updating_ = false;
}

bool ThumbnailView::tileTicked(int index) const {
    const QListWidgetItem* it = item(index);
    return it != nullptr && it->checkState() == Qt::Checked;
}

}  // namespace lazarine::ui
