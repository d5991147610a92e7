/*
 * Implements the folder tree view over a separate item model, model_, which holds items, ticks and
 * unexpanded placeholders. The view builds a QTreeWidgetItem for each model item it shows, indexed
 * by ItemId in viewItems_. Folders fill lazily: expanding one asks the model to expand its
 * placeholder, adds the new view items and refreshes check states up to the top. A user's tick
 * arrives through itemChanged and goes to model_.setCheck. Every item whose image changed is
 * redrawn with updating_ raised, so those redraws are not taken as new ticks.
 */
#include "ui/cx_html_tree.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QStyledItemDelegate>

#include "ui/check_list_ctrl.h"
#include "ui/file_icons.h"

namespace lazarine::ui {

namespace {

// Each view item's model ItemId, kept on column 0.
constexpr int kIdRole = Qt::UserRole + 1;

// Draws a folder's name as usual, then the number of files below it in grey: "Music (15)",
// while the item's text stays the name alone.
class FileCountDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    static QString countText(const QModelIndex& index) {
        // Items without kFilesBelowRole, such as files, get no count and paint and size as usual.
        const QVariant files = index.data(kFilesBelowRole);
        return files.isValid() ? QString(" (%1)").arg(files.toULongLong()) : QString();
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        QStyledItemDelegate::paint(painter, option, index);
        const QString count = countText(index);
        if (count.isEmpty())
            return;
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        const QWidget* widget = opt.widget;
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
        // The count starts 4 pixels past the end of the name's text within the style's text rect.
        const int used = opt.fontMetrics.horizontalAdvance(opt.text) + 4;
        text.setLeft(text.left() + used);
        painter->save();
        // Selected rows use the highlight text colour so the count stays readable; other rows use
        // the disabled text colour, the grey.
        painter->setPen(opt.state & QStyle::State_Selected
                            ? opt.palette.color(QPalette::HighlightedText)
                            : opt.palette.color(QPalette::Disabled, QPalette::Text));
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, count);
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        const QString count = countText(index);
        // Widening the hint lets ResizeToContents make room for the count as well as the name.
        if (!count.isEmpty())
            size.rwidth() += option.fontMetrics.horizontalAdvance(count) + 4;
        return size;
    }
};

Qt::CheckState qtState(CheckImage image) {
    switch (image) {
        case CheckImage::Ticked:
            return Qt::Checked;
        case CheckImage::Partial:
            return Qt::PartiallyChecked;
        case CheckImage::Unticked:
            break;
    }
    // Unticked, and any value outside the three cases, maps to Qt::Unchecked.
    return Qt::Unchecked;
}

}  // namespace

CXHtmlTree::CXHtmlTree(QWidget* parent) : QTreeWidget(parent) {
    setHeaderHidden(true);
    setColumnCount(1);
    setItemDelegateForColumn(0, new FileCountDelegate(this));
    // A double click is reported through itemDoubleClicked instead of expanding the item.
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Deep folders scroll sideways instead of having their names cut.
    header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header()->setStretchLastSection(false);
    connect(this, &QTreeWidget::itemChanged, this, &CXHtmlTree::onItemChanged);
    // Expanding a view item fills its model folder; items without a placeholder return early in
    // expandFolder.
    connect(this, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { expandFolder(itemId(item)); });
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // A click on the check box changes the tick and is not a label click.
        if (checkToggledByClick_) {
            checkToggledByClick_ = false;
            return;
        }
        ItemId id = itemId(item);
        if (id != kNoItem)
            emit labelClicked(id);
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        ItemId id = itemId(item);
        if (id != kNoItem)
            emit itemDoubleClicked(id);
    });
}

void CXHtmlTree::resetTree() {
    // viewItems_ points at the items clear() deletes, so both are emptied together. A null parser_
    // stops expansion and counting until buildTopLevel runs.
    updating_ = true;
    clear();
    viewItems_.clear();
    model_.clear();
    counts_ = {};
    parser_ = nullptr;
    updating_ = false;
}

QTreeWidgetItem* CXHtmlTree::viewItem(ItemId item) const {
    // Ids past the vector, or of model items not shown yet, give nullptr.
    return item < viewItems_.size() ? viewItems_[item] : nullptr;
}

ItemId CXHtmlTree::itemId(const QTreeWidgetItem* item) const {
    if (item == nullptr)
        return kNoItem;
    QVariant v = item->data(0, kIdRole);
    return v.isValid() ? v.value<ItemId>() : kNoItem;
}

QIcon CXHtmlTree::iconOf(ItemId item) const {
    if (!model_.valid(item))
        return {};
    const TreeItem& it = model_.item(item);
    // Files take their icon from their name; every other kind gets the folder icon.
    if (it.icon == IconKind::File)
        return fileIconForName(QString::fromStdString(it.text));
    return folderIcon();
}

QTreeWidgetItem* CXHtmlTree::makeViewItem(ItemId id) {
    const TreeItem& it = model_.item(id);
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(it.text));
    item->setData(0, kIdRole, QVariant::fromValue(id));
    item->setIcon(0, iconOf(id));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(0, qtState(model_.checkImage(id)));
    if (it.deleted)
        item->setForeground(0, QColor(0xFF, 0x00, 0x00));
    // Damage is checked only when a parser is set and the item has an entry.
    if (parser_ != nullptr && it.entry && parser_->isDamaged(*it.entry)) {
        QFont font = item->font(0);
        font.setItalic(true);
        item->setFont(0, font);
        item->setToolTip(0, kDamagedToolTip);
    }
    // Only a scanned volume's folders have files below them to count; the raw page's
    // categories carry their own counts in their texts.
    if (parser_ != nullptr && (it.icon == IconKind::Root || it.icon == IconKind::Folder)) {
        // A folder item without an entry shows the volume's total file count.
        const uint64_t files = it.entry ? counts_.filesBelow(*it.entry) : counts_.files;
        item->setData(0, kFilesBelowRole, static_cast<qulonglong>(files));
    }
    // A folder with unloaded children shows an expand arrow although it has no view children yet.
    if (model_.hasPlaceholder(id))
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    // Example: id 9 grows a 5-slot vector to 10 slots, and the new slots stay nullptr until their
    // items are built.
    if (viewItems_.size() <= id)
        viewItems_.resize(id + 1, nullptr);
    viewItems_[id] = item;
    return item;
}

void CXHtmlTree::addViewChildren(ItemId parent) {
    QTreeWidgetItem* parentItem = viewItem(parent);
    if (parentItem == nullptr)
        return;
    QList<QTreeWidgetItem*> children;
    for (ItemId child : model_.item(parent).children) {
        // Placeholders stay in the model; the view shows an expand indicator instead.
        if (model_.item(child).icon == IconKind::Placeholder)
            continue;
        children.push_back(makeViewItem(child));
    }
    // Once its children are shown, an empty folder loses its arrow.
    parentItem->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicatorWhenChildless);
    parentItem->addChildren(children);
}

void CXHtmlTree::buildTopLevel(FileSystemParser& parser, const std::string& rootText) {
    // Old view items and ids belong to the previous volume. counts_ must be set before
    // makeViewItem reads it.
    resetTree();
    parser_ = &parser;
    counts_ = countAllFiles(parser);
    updating_ = true;
    ItemId root = model_.buildTopLevel(parser, rootText);
    addTopLevelItem(makeViewItem(root));
    addViewChildren(root);
    viewItem(root)->setExpanded(true);
    updating_ = false;
}

void CXHtmlTree::expandFolder(ItemId item) {
    // Once a folder has no placeholder left, a second expansion adds nothing.
    if (parser_ == nullptr || !model_.hasPlaceholder(item))
        return;
    updating_ = true;
    std::vector<ItemId> inserted = model_.expand(item, *parser_);
    addViewChildren(item);
    // Inserting recounts the folder and everything above it.
    std::vector<ItemId> touched = inserted;
    // The walk follows parent links until a top-level item, whose parent is kNoItem.
    for (ItemId p = item; p != kNoItem; p = model_.item(p).parent)
        touched.push_back(p);
    refreshChecks(touched);
    updating_ = false;
}

void CXHtmlTree::setCheck(ItemId item, bool ticked) {
    if (!model_.valid(item))
        return;
    // The earlier updating_ is restored, so a call nested in another update keeps the flag raised.
    // checksChanged is emitted for programmatic and user ticks alike.
    bool was = updating_;
    updating_ = true;
    refreshChecks(model_.setCheck(item, ticked));
    updating_ = was;
    emit checksChanged();
}

ItemId CXHtmlTree::itemForEntry(EntryId entry) {
    if (parser_ == nullptr || model_.topLevel().empty())
        return kNoItem;
    // The entries from the top level down to `entry`; the linked tree has no cycles, and
    // the walk is bounded by the number of entries all the same.
    std::vector<EntryId> path;
    // The climb stops at the root entry or at an invalid entry, leaving the path leaf first.
    for (EntryId at = entry; at != kRootEntry && parser_->isValid(at); at = parser_->parentOf(at)) {
        path.push_back(at);
        if (path.size() > parser_->entries().size())
            return kNoItem;
    }
    // The descent starts at the first top-level item and expands each folder on the way, so the
    // item found also has a view item.
    ItemId current = model_.topLevel()[0];
    for (auto e = path.rbegin(); e != path.rend(); ++e) {
        if (model_.hasPlaceholder(current))
            expandFolder(current);
        ItemId next = kNoItem;
        for (ItemId child : model_.item(current).children) {
            if (model_.valid(child) && model_.item(child).entry == *e) {
                next = child;
                break;
            }
        }
        // An entry missing from its folder's children gives kNoItem.
        if (next == kNoItem)
            return kNoItem;
        current = next;
    }
    return current;
}

std::vector<ItemId> CXHtmlTree::addItems(ItemId parent, const std::vector<std::string>& texts,
                                         IconKind icon) {
    std::vector<ItemId> added;
    // A kNoItem parent adds top-level items, while an invalid parent adds nothing. New items take
    // the parent's tick and are inserted without an entry and not deleted.
    if (parent != kNoItem && !model_.valid(parent))
        return added;
    bool was = updating_;
    updating_ = true;
    const bool ticked = parent != kNoItem && model_.check(parent);
    QList<QTreeWidgetItem*> views;
    added.reserve(texts.size());
    for (const std::string& text : texts) {
        ItemId id = model_.insert(parent, text, icon, std::nullopt, false, ticked);
        added.push_back(id);
        views.push_back(makeViewItem(id));
    }
    if (parent == kNoItem) {
        addTopLevelItems(views);
    } else if (QTreeWidgetItem* view = viewItem(parent)) {
        view->addChildren(views);
        // A leaf that gains children now shows the state counted from them.
        std::vector<ItemId> touched;
        for (ItemId p = parent; p != kNoItem; p = model_.item(p).parent)
            touched.push_back(p);
        refreshChecks(touched);
    }
    updating_ = was;
    return added;
}

ItemId CXHtmlTree::addItem(ItemId parent, const std::string& text, IconKind icon) {
    std::vector<ItemId> added = addItems(parent, {text}, icon);
    // kNoItem when the parent was invalid.
    return added.empty() ? kNoItem : added.front();
}

void CXHtmlTree::setItemText(ItemId item, const std::string& text) {
    if (!model_.valid(item))
        return;
    // Both the model text and the view text change; updating_ keeps the view change from being
    // read as a tick.
    model_.setText(item, text);
    if (QTreeWidgetItem* view = viewItem(item)) {
        bool was = updating_;
        updating_ = true;
        view->setText(0, QString::fromStdString(text));
        updating_ = was;
    }
}

void CXHtmlTree::refreshChecks(const std::vector<ItemId>& items) {
    for (ItemId id : items) {
        // Items without a view item are skipped; makeViewItem reads their state from the model
        // when it builds them.
        if (QTreeWidgetItem* view = viewItem(id))
            view->setCheckState(0, qtState(model_.checkImage(id)));
    }
}

void CXHtmlTree::mousePressEvent(QMouseEvent* event) {
    // A tick toggled from the keyboard is followed by no click; forget it here.
    checkToggledByClick_ = false;
    QTreeWidget::mousePressEvent(event);
}

void CXHtmlTree::onItemChanged(QTreeWidgetItem* item, int column) {
    if (updating_ || column != 0)
        return;
    ItemId id = itemId(item);
    if (!model_.valid(id))
        return;
    bool ticked = item->checkState(0) == Qt::Checked;
    // A text or icon change also emits itemChanged, and with the tick unchanged nothing happens. A
    // click on a partial box is passed on even when check() already matches.
    if (ticked == model_.check(id) && model_.checkImage(id) != CheckImage::Partial)
        return;
    // Marks that the itemClicked following this change came from the box, so it is not taken as a
    // label click.
    checkToggledByClick_ = true;
    setCheck(id, ticked);
}

}  // namespace lazarine::ui
