#pragma once
// The file list's pictures as thumbnails: one tickable tile per list row whose name says
// it is a picture. The tiles show the file-type icon until the page hands each its
// thumbnail, one at a time, so that a folder of large photos never stalls the page.

#include <QImage>
#include <QListWidget>

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace lazarine::ui {

// The extensions of the files shown as thumbnails: pictures that Qt, with its image-format
// plugins, can read.
inline constexpr const char* kPictureExtensions =
    "jpg jpeg png gif bmp tif tiff webp heic heif cr2 cr3 nef arw dng orf rw2 raf svg ico psd";

// Whether a file named `name` is a picture by its extension.
bool isPictureName(const QString& name);

// The picture in `bytes`, at most `side` pixels each way when `side` is given; a null
// image when Qt's readers do not know the data or the picture claims to be huge.
QImage pictureOf(std::span<const uint8_t> bytes, int side = 0);

class ThumbnailView : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kSide = 96;
    // Bytes read from one picture for its thumbnail: enough for a photo, and for a larger
    // one what it shows of the top.
    static constexpr size_t kReadCap = 16u << 20;

    struct Picture {
        int row;  // of the file list
        QString name;
        QIcon icon;
        bool ticked;
    };

    explicit ThumbnailView(QWidget* parent = nullptr);

    void setPictures(const std::vector<Picture>& pictures);
    int pictureCount() const { return count(); }
    int rowOf(int index) const;
    // The first tile still waiting for its thumbnail, or -1.
    int nextPending() const;
    // Gives a tile its thumbnail; a null image keeps the icon and ends its wait.
    void setThumbnail(int index, const QImage& image);
    bool hasThumbnail(int index) const;
    // Sets every tile's tick to `ticked` of its list row, without reporting it as the
    // user's.
    void showTicks(const std::function<bool(int row)>& ticked);
    bool tileTicked(int index) const;

signals:
    // The user ticked or unticked the tile of list row `row`.
    void rowTickToggled(int row);
    void rowActivated(int row);
    void rowSelected(int row);

private:
    bool updating_ = false;
};

}  // namespace lazarine::ui
