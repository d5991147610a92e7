#pragma once
// The file list: one check box per row and a tick-all check box in the header of the
// first column. Each row remembers the tree item it shows.

#include <QHeaderView>
#include <QTreeWidget>

#include <optional>

#include "scan/result_tree.h"

namespace lazarine::ui {
// Beside a file that lost bytes to sectors that could not be read.
inline constexpr const char* kDamagedToolTip =
    "Some of this file could not be read from the disk; a save gives zeros in their place.";
// In the Attribute column of a deleted file whose later clusters were guessed, and beside it.
inline constexpr const char* kGuessedMark = "guessed";
inline constexpr const char* kGuessedToolTip =
    "No chain says where this deleted file went on after its first cluster: the clusters "
    "that follow were taken, which holds for files written in one piece. The saved file may "
    "hold parts of other files.";
}  // namespace lazarine::ui

namespace lazarine::ui {

// Header whose first section carries a check box: a click toggles it and every row.
class CCheckHeadCtrl : public QHeaderView {
    Q_OBJECT
public:
    explicit CCheckHeadCtrl(QWidget* parent = nullptr);
    bool ticked() const { return ticked_; }
    void setTicked(bool ticked);

signals:
    void toggled(bool ticked);
    // A click on a section's title (not on the tick-all box).
    void sortRequested(int section);

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    bool ticked_ = false;
};

class CCheckListCtrl : public QTreeWidget {
    Q_OBJECT
public:
    explicit CCheckListCtrl(QWidget* parent = nullptr);

    void clearRows();
    // Appends a row; `texts` are the six column texts (missing ones stay empty). A
    // deleted entry's row is drawn red, as in the tree. `entry` is the parser's entry the
    // row shows (search results have no tree item).
    // `sortKeys`, when given, are what the columns sort by (sizes and times as numbers);
    // a column without one sorts by its text.
    void addRow(ItemId treeItem, const QIcon& icon, const QStringList& texts, bool ticked,
                bool deleted = false, std::optional<EntryId> entry = std::nullopt,
                const QVariantList& sortKeys = {});
    // Draws the row in italics with a tooltip: some of the file could not be read.
    void markDamaged(int row);
    // Marks a file whose later clusters were chosen by reading on: its last column says so.
    void markGuessed(int row);
    int rowCount() const { return topLevelItemCount(); }
    ItemId rowItem(int row) const;
    std::optional<EntryId> rowEntry(int row) const;
    bool rowDrawnDeleted(int row) const;
    bool rowTicked(int row) const;
    QString rowText(int row, int column) const;
    // Sets a row's box without reporting it as a user's tick.
    void showRowTick(int row, bool ticked);
    // As a user's click on the row's box.
    void toggleRow(int row);
    CCheckHeadCtrl* checkHeader() const { return header_; }
    // Sorts the rows by a column, as a click on its header does (a second click on the same
    // column reverses the order); resort() applies the last sort to rows added since, and
    // says the rows changed.
    void sortByColumnClick(int column);
    void resort();
    int sortedColumn() const { return sortColumn_; }

    // Hides the rows whose name does not contain `name` (case-insensitive), and with
    // `deletedOnly` the rows of entries that are not deleted. The header's tick-all acts
    // on the rows shown.
    void setFilter(const QString& name, bool deletedOnly);
    // Further filters, applied with the next setFilter: rows of at least `minBytes`,
    // modified no earlier than `modifiedFrom` (seconds since 1970; rows without a time
    // then fail), and whose name ends in one of `extensions` (lower case, no dot; empty:
    // any).
    void setDetailFilter(uint64_t minBytes, std::optional<int64_t> modifiedFrom,
                         const QStringList& extensions);
    bool rowHidden(int row) const;
    int shownRowCount() const;

    // Widens the name column towards its longest text as far as the other columns stay in
    // view (never below its first width).
    void fitNameColumn();

signals:
    // The rows were filled, filtered or sorted again.
    void rowsRearranged();
    // The user ticked or unticked a row (directly or through the header).
    void rowTickChanged(ItemId treeItem, bool ticked);
    // The same for a row that shows a parser's entry (search results have no tree item).
    void entryTickChanged(EntryId entry, bool ticked);

private:
    void updateHeader();
    bool passesFilter(const QTreeWidgetItem* item) const;
    void applyFilter(QTreeWidgetItem* item) const;

    CCheckHeadCtrl* header_;
    bool updating_ = false;
    // The widest name's text, and whether two different names would read alike cut in
    // the middle to `textWidth` pixels.
    int widestNameText() const;
    bool elidedNamesCollide(int textWidth) const;
    int nameWidth_ = 0;
    int otherWidths_ = 0;  // the first widths of the columns right of the name
    int sortColumn_ = -1;  // none: rows in insertion order
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
    QString nameFilter_;
    bool deletedOnly_ = false;
    uint64_t minBytes_ = 0;
    std::optional<int64_t> modifiedFrom_;
    QStringList extensions_;
};

}  // namespace lazarine::ui
