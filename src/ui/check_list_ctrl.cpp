/*
 * Implements the file list and its header. The header draws a tick-all box in its first section
 * and turns each press into either a toggle (emitted as toggled) or a sort request. The list
 * connects these to ticking every shown row and to its own column sort. Each row is a ListRow
 * holding its tree item, its parser entry, a deleted flag and per-column sort keys in user data
 * roles, so sorting, filtering and the row accessors read those roles rather than the texts.
 * updating_ is raised around programmatic check changes so that itemChanged reports only a user's
 * tick, and updateHeader recomputes the header box after any change to ticks or visibility.
 */
#include "ui/check_list_ctrl.h"

#include <QColor>
#include <QFontMetrics>

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionButton>

#include <algorithm>
#include <unordered_map>

namespace lazarine::ui {

namespace {

// Data roles above Qt::UserRole: the tree item id, the parser entry and the deleted flag are kept
// on column 0, and sort keys on each column that has one.
constexpr int kIdRole = Qt::UserRole + 1;
constexpr int kEntryRole = Qt::UserRole + 2;
constexpr int kSortRole = Qt::UserRole + 3;
constexpr int kDeletedRole = Qt::UserRole + 4;
// rowDrawnDeleted compares a row's colour against this same value, so painting and that test must
// share it.
const QColor kDeletedColour(0xFF, 0x00, 0x00);

// The box sits 4 pixels inside the section's left edge, is centred vertically and has the size of
// the style's check box indicator. Painting and hit testing both call this, so the box that is
// drawn is the box that is clicked.
QRect headerBoxRect(const QHeaderView* header, const QRect& section) {
    QStyleOptionButton option;
    QRect box = header->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, header);
    int x = section.left() + 4;
    int y = section.top() + (section.height() - box.height()) / 2;
    return QRect(x, y, box.width(), box.height());
}

// A row that sorts by its typed keys: numbers as numbers, texts without regard to case.
class ListRow final : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Numeric keys of the same type compare as numbers, so 9 sorts before 10, where the texts
    // would put "10" first. Otherwise the key's text, or the shown text when a row has no key,
    // compares case-insensitively.
    bool operator<(const QTreeWidgetItem& other) const override {
        // A row outside a tree has no sort column, and column 0 is used.
        const int column = treeWidget() != nullptr ? treeWidget()->sortColumn() : 0;
        const QVariant a = data(column, kSortRole);
        const QVariant b = other.data(column, kSortRole);
        if (a.isValid() && b.isValid() && a.typeId() == b.typeId()) {
            if (a.typeId() == QMetaType::LongLong)
                return a.toLongLong() < b.toLongLong();
            if (a.typeId() == QMetaType::ULongLong)
                return a.toULongLong() < b.toULongLong();
        }
        const QString x = a.isValid() ? a.toString() : text(column);
        const QString y = b.isValid() ? b.toString() : other.text(column);
        const int order = x.compare(y, Qt::CaseInsensitive);
        // Tie break: "Readme" and "README" are equal ignoring case and are then ordered
        // case-sensitively, so their order is fixed.
        return order != 0 ? order < 0 : x < y;
    }
};

}  // namespace

CCheckHeadCtrl::CCheckHeadCtrl(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
    // Clickable sections are what let presses on the titles reach mousePressEvent as section
    // clicks.
    setSectionsClickable(true);
}

// This only repaints and emits no toggled, so the list can mirror its rows' ticks here without
// starting a loop.
void CCheckHeadCtrl::setTicked(bool ticked) {
    if (ticked_ == ticked)
        return;
    ticked_ = ticked;
    viewport()->update();
}

// Sections other than the first paint as usual. Section 0 draws its background and sort arrow,
// then its label shifted right by the box width plus 8 pixels, then the box on top.
void CCheckHeadCtrl::paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const {
    if (logicalIndex != 0) {
        QHeaderView::paintSection(painter, rect, logicalIndex);
        return;
    }
    // The first section's text moves right of the box.
    painter->save();
    QStyleOptionHeader header;
    initStyleOption(&header);
    header.rect = rect;
    header.section = 0;
    QRect box = headerBoxRect(this, rect);
    header.text = model() ? model()->headerData(0, Qt::Horizontal).toString() : QString();
    header.textAlignment = Qt::AlignLeft | Qt::AlignVCenter;
    // Ascending maps to SortDown, the same mapping QHeaderView uses for the other sections, so
    // every title shows one convention.
    if (isSortIndicatorShown() && sortIndicatorSection() == 0) {
        header.sortIndicator = sortIndicatorOrder() == Qt::AscendingOrder
                                   ? QStyleOptionHeader::SortDown
                                   : QStyleOptionHeader::SortUp;
    }
    style()->drawControl(QStyle::CE_HeaderSection, &header, painter, this);
    QStyleOptionHeader label = header;
    label.rect = rect.adjusted(box.width() + 8, 0, 0, 0);
    style()->drawControl(QStyle::CE_HeaderLabel, &label, painter, this);
    QStyleOptionButton option;
    option.rect = box;
    // The box is always drawn enabled, even with no rows.
    option.state = QStyle::State_Enabled | (ticked_ ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &option, painter, this);
    painter->restore();
}

void CCheckHeadCtrl::mousePressEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    const int section = logicalIndexAt(at);
    if (section == 0) {
        // This is section 0's rect in viewport coordinates, the same rect paintSection receives,
        // so headerBoxRect gives the same box here.
        const QRect rect(sectionViewportPosition(0), 0, sectionSize(0), height());
        // The box ticks every row; the rest of the title sorts, as the other titles do.
        if (headerBoxRect(this, rect).adjusted(-3, -3, 3, 3).contains(at)) {
            // The hit area is the box grown by 3 pixels on each side. Returning without the base
            // handler keeps the press from sorting or starting a resize.
            ticked_ = !ticked_;
            viewport()->update();
            emit toggled(ticked_);
            return;
        }
    }
    // Only left presses on a section can sort; all other presses go to QHeaderView.
    if (section >= 0 && event->button() == Qt::LeftButton) {
        // A press near a section's edge resizes it and is not a sort.
        const int x = at.x();
        const int left = sectionViewportPosition(section);
        const int right = left + sectionSize(section);
        // Example: for a section spanning 100 to 200, presses at 105 to 195 sort, while a press at
        // 102 or 198 falls through to the base class's resize handling.
        if (x - left > 4 && right - x > 4) {
            emit sortRequested(section);
            return;
        }
    }
    QHeaderView::mousePressEvent(event);
}

CCheckListCtrl::CCheckListCtrl(QWidget* parent)
    : QTreeWidget(parent), header_(new CCheckHeadCtrl(this)) {
    // The custom header replaces the default one and is created as a child of the list.
    setHeader(header_);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setAllColumnsShowFocus(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setHeaderLabels(
        {"File(s) List", "Creation Time", "Access Time", "Modification Time", "Size", "Attribute"});
    // The time and size columns fit their texts in the list's font; the name column
    // leaves room for the tick box and the icon.
    QFontMetrics fm(font());
    // Every fitted column gets three average characters of margin.
    const int pad = 3 * fm.averageCharWidth();
    const int time = fm.horizontalAdvance("00/00/0000  00:00 AM") + pad;
    // The name column gets its sample text plus 56 pixels for the tick box and icon. This width
    // becomes nameWidth_, the floor that fitNameColumn never goes below.
    const int widths[] = {fm.horizontalAdvance("a-long-file-name.txt") + 56,
                          time,
                          time,
                          time,
                          fm.horizontalAdvance("000.00 MB") + pad,
                          fm.horizontalAdvance("-R-H-S-A") + pad};
    for (int i = 0; i < 6; ++i)
        setColumnWidth(i, widths[i]);
    nameWidth_ = widths[0];
    // otherWidths_ sums columns 1 to 5 and is what fitNameColumn keeps in view.
    otherWidths_ = 0;
    for (int i = 1; i < 6; ++i)
        otherWidths_ += widths[i];
    // A name cut to fit keeps its start and its end (the file name of a path).
    setTextElideMode(Qt::ElideMiddle);
    header_->setStretchLastSection(true);
    // Tick-all acts only on shown rows whose tick differs, through toggleRow, so each row emits
    // its own tick signals. The final updateHeader corrects the box, for example back to unticked
    // when no row is shown.
    connect(header_, &CCheckHeadCtrl::toggled, this, [this](bool ticked) {
        for (int row = 0; row < rowCount(); ++row) {
            if (!rowHidden(row) && rowTicked(row) != ticked)
                toggleRow(row);
        }
        updateHeader();
    });
    connect(header_, &CCheckHeadCtrl::sortRequested, this, &CCheckListCtrl::sortByColumnClick);
    // Programmatic changes run with updating_ set and are ignored here. A row holding both an item
    // id and an entry emits both signals.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item, int column) {
        if (updating_ || column != 0)
            return;
        QVariant v = item->data(0, kIdRole);
        const bool ticked = item->checkState(0) == Qt::Checked;
        if (v.isValid())
            emit rowTickChanged(v.value<ItemId>(), ticked);
        QVariant entry = item->data(0, kEntryRole);
        if (entry.isValid())
            emit entryTickChanged(entry.value<qulonglong>(), ticked);
        updateHeader();
    });
}

void CCheckListCtrl::clearRows() {
    // updating_ keeps clear() from reporting ticks. With no rows left, the header box is reset.
    updating_ = true;
    clear();
    updating_ = false;
    header_->setTicked(false);
}

void CCheckListCtrl::addRow(ItemId treeItem, const QIcon& icon, const QStringList& texts,
                            bool ticked, bool deleted, std::optional<EntryId> entry,
                            const QVariantList& sortKeys) {
    updating_ = true;
    auto* item = new ListRow(texts);
    // Only valid keys are stored; a column without a key sorts by its text in ListRow.
    for (int c = 0; c < sortKeys.size(); ++c) {
        if (sortKeys[c].isValid())
            item->setData(c, kSortRole, sortKeys[c]);
    }
    item->setData(0, kDeletedRole, deleted);
    item->setIcon(0, icon);
    if (deleted) {
        // Red is applied to every given text column, but rowDrawnDeleted reads column 0 only.
        for (int c = 0; c < texts.size(); ++c)
            item->setForeground(c, kDeletedColour);
    }
    if (entry)
        item->setData(0, kEntryRole, QVariant::fromValue<qulonglong>(*entry));
    for (int c = 0; c < texts.size(); ++c)
        item->setToolTip(c, texts[c]);
    item->setData(0, kIdRole, QVariant::fromValue(treeItem));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    addTopLevelItem(item);
    // A new row is hidden at once if it fails the current filters, so rows added after setFilter
    // follow it.
    applyFilter(item);
    // The whole setup runs under updating_, so the row's initial tick emits no tick signal, while
    // the header box still counts the new row.
    updating_ = false;
    updateHeader();
}

void CCheckListCtrl::markDamaged(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr)
        return;
    // Out-of-range rows are ignored. Each tooltip is rebuilt from the column's text, so it
    // replaces an earlier tooltip rather than adding to it.
    QFont font = item->font(0);
    font.setItalic(true);
    for (int c = 0; c < columnCount(); ++c) {
        item->setFont(c, font);
        item->setToolTip(c, item->text(c) + "\n" + kDamagedToolTip);
    }
}

void CCheckListCtrl::markGuessed(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (item == nullptr || columnCount() == 0)
        return;
    const int last = columnCount() - 1;
    const QString text = item->text(last);
    // Example: "-R--A" becomes "-R--A  guessed", and an empty last column shows "guessed" alone.
    item->setText(last, text.isEmpty() ? QString(kGuessedMark) : text + "  " + kGuessedMark);
    for (int c = 0; c < columnCount(); ++c) {
        const QString tip = item->toolTip(c);
        // An empty tooltip is built from the cell's text, so every column ends up with the
        // explanation on its last line.
        item->setToolTip(c, (tip.isEmpty() ? item->text(c) : tip) + "\n" + kGuessedToolTip);
    }
}

void CCheckListCtrl::sortByColumnClick(int column) {
    if (column < 0 || column >= columnCount())
        return;
    // A repeated click on an ascending column reverses it. Any other click sorts ascending,
    // including a repeat on a descending column: column 4 gives ascending, then descending, then
    // ascending again.
    sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder
                                                                           : Qt::AscendingOrder;
    sortColumn_ = column;
    resort();
}

void CCheckListCtrl::resort() {
    // With no column chosen (-1), rows keep their insertion order, but rowsRearranged is still
    // emitted.
    if (sortColumn_ >= 0) {
        header_->setSortIndicatorShown(true);
        sortItems(sortColumn_, sortOrder_);
    }
    emit rowsRearranged();
}

bool CCheckListCtrl::passesFilter(const QTreeWidgetItem* item) const {
    if (deletedOnly_ && !item->data(0, kDeletedRole).toBool())
        return false;
    // Sizes and times are the rows' sort keys (columns 4 and 3).
    if (minBytes_ > 0 && item->data(4, kSortRole).toULongLong() < minBytes_)
        return false;
    // Once a start time is set, a row without a time key fails.
    if (modifiedFrom_) {
        const QVariant when = item->data(3, kSortRole);
        if (!when.isValid() || when.toLongLong() < *modifiedFrom_)
            return false;
    }
    if (!extensions_.isEmpty()) {
        const QString name = item->text(0);
        // The extension is the text after the last dot, lowered: "Photo.JPG" gives "jpg". A name
        // without a dot fails whenever extensions are set.
        const qsizetype dot = name.lastIndexOf('.');
        if (dot < 0 || !extensions_.contains(name.mid(dot + 1).toLower()))
            return false;
    }
    // This is a plain substring test, not a pattern.
    return nameFilter_.isEmpty() || item->text(0).contains(nameFilter_, Qt::CaseInsensitive);
}

void CCheckListCtrl::applyFilter(QTreeWidgetItem* item) const {
    item->setHidden(!passesFilter(item));
}

void CCheckListCtrl::setFilter(const QString& name, bool deletedOnly) {
    // The name is trimmed, so a filter of only spaces filters nothing. Every row is re-tested
    // against all filters, including those stored by setDetailFilter.
    nameFilter_ = name.trimmed();
    deletedOnly_ = deletedOnly;
    for (int row = 0; row < rowCount(); ++row)
        applyFilter(topLevelItem(row));
    updateHeader();
    emit rowsRearranged();
}

void CCheckListCtrl::setDetailFilter(uint64_t minBytes, std::optional<int64_t> modifiedFrom,
                                     const QStringList& extensions) {
    // This only stores the values. Existing rows are re-tested at the next setFilter, and rows
    // added meanwhile by addRow are tested as they arrive.
    minBytes_ = minBytes;
    modifiedFrom_ = modifiedFrom;
    extensions_ = extensions;
}

bool CCheckListCtrl::rowHidden(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    // A row out of range counts as hidden, so loops over rows treat it as not shown.
    return item == nullptr || item->isHidden();
}

int CCheckListCtrl::shownRowCount() const {
    int shown = 0;
    for (int row = 0; row < rowCount(); ++row)
        shown += rowHidden(row) ? 0 : 1;
    return shown;
}

void CCheckListCtrl::fitNameColumn() {
    // Long names widen the column as far as the other columns stay in view, and at least
    // to half the view (the other columns then scroll); the header still resizes it, and
    // the whole name is in the row's tooltip.
    int room = std::max(viewport()->width() / 2, viewport()->width() - otherWidths_);
    // This is the widest row's whole need, including the box, icon and margins. Taking
    // widestNameText from it leaves what the column spends besides text, so width minus that
    // difference is the text's share.
    const int whole = sizeHintForColumn(0);
    // The result is never below the first width, and above it only as far as both room and the
    // widest name allow.
    int width = std::max(nameWidth_, std::min(whole, room));
    // Names are cut in the middle; names that differ only there would then read alike, and
    // the column takes them whole instead.
    if (width < whole && elidedNamesCollide(width - (whole - widestNameText())))
        width = whole;
    setColumnWidth(0, width);
}

int CCheckListCtrl::widestNameText() const {
    const QFontMetrics fm(font());
    // Measured in the list's font over every row, hidden ones included.
    int widest = 0;
    for (int row = 0; row < topLevelItemCount(); ++row)
        widest = std::max(widest, fm.horizontalAdvance(topLevelItem(row)->text(0)));
    return widest;
}

bool CCheckListCtrl::elidedNamesCollide(int textWidth) const {
    const QFontMetrics fm(font());
    // Each elided form maps to the first name that produced it, and a different name with the same
    // form is a collision. Equal names never collide, and a negative width is clamped to 0.
    std::unordered_map<QString, QString> shown;  // elided text -> the name it stands for
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const QString name = topLevelItem(row)->text(0);
        auto [at, added] =
            shown.emplace(fm.elidedText(name, Qt::ElideMiddle, std::max(textWidth, 0)), name);
        if (!added && at->second != name)
            return true;
    }
    return false;
}

std::optional<EntryId> CCheckListCtrl::rowEntry(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    // Rows added without an entry give nullopt.
    if (item == nullptr || !item->data(0, kEntryRole).isValid())
        return std::nullopt;
    return item->data(0, kEntryRole).value<qulonglong>();
}

bool CCheckListCtrl::rowDrawnDeleted(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    // This reads deletion from the drawn colour of column 0, not from kDeletedRole.
    return item != nullptr && item->foreground(0).color() == kDeletedColour;
}

ItemId CCheckListCtrl::rowItem(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    // Out of range gives kNoItem.
    return item ? item->data(0, kIdRole).value<ItemId>() : kNoItem;
}

bool CCheckListCtrl::rowTicked(int row) const {
    QTreeWidgetItem* item = topLevelItem(row);
    return item && item->checkState(0) == Qt::Checked;
}

QString CCheckListCtrl::rowText(int row, int column) const {
    QTreeWidgetItem* item = topLevelItem(row);
    return item ? item->text(column) : QString();
}

void CCheckListCtrl::showRowTick(int row, bool ticked) {
    QTreeWidgetItem* item = topLevelItem(row);
    if (!item)
        return;
    // updating_ suppresses the row's tick signals, so mirroring a change made elsewhere does not
    // echo back; the header box still follows.
    updating_ = true;
    item->setCheckState(0, ticked ? Qt::Checked : Qt::Unchecked);
    updating_ = false;
    updateHeader();
}

void CCheckListCtrl::toggleRow(int row) {
    QTreeWidgetItem* item = topLevelItem(row);
    // The change passes itemChanged with updating_ false, so the row's tick signals are emitted
    // and the header refreshed, exactly as for a click.
    if (item)
        item->setCheckState(0, rowTicked(row) ? Qt::Unchecked : Qt::Checked);
}

void CCheckListCtrl::updateHeader() {
    // The box shows ticked when every row shown is ticked.
    bool any = false;
    bool all = true;
    // The loop stops at the first shown unticked row. Example: shown ticked, hidden unticked,
    // shown ticked gives a ticked box. With every row hidden, any stays false and the box is
    // cleared.
    for (int row = 0; all && row < rowCount(); ++row) {
        if (rowHidden(row))
            continue;
        any = true;
        all = rowTicked(row);
    }
    header_->setTicked(any && all);
}

}  // namespace lazarine::ui
