/*
 * Implements DialogPrompter with modal Qt dialogs. message, warning and ask build a QMessageBox on
 * the stack and block in exec, the choose functions wrap QFileDialog's static pickers, and
 * editNames shows a one-column table of names to correct. Each call returns only after the user
 * closes its dialog.
 */
#include "ui/prompter.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace lazarine::ui {

namespace {

// Maps the prompter's icon onto a message box icon; None, and any value not listed, gives no icon.
QMessageBox::Icon boxIcon(Prompter::Icon icon) {
    switch (icon) {
        case Prompter::Icon::Information:
            return QMessageBox::Information;
        case Prompter::Icon::Question:
            return QMessageBox::Question;
        case Prompter::Icon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

void DialogPrompter::message(QWidget* parent, const QString& text, Icon icon) {
    // Message and question boxes carry the application's title, while warnings take theirs from
    // the caller.
    QMessageBox box(boxIcon(icon), QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

void DialogPrompter::warning(QWidget* parent, const QString& title, const QString& text,
                             const QString& details) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // A long list of failed files goes in the box's scrolling details area.
    if (!details.isEmpty())
        box.setDetailedText(details);
    box.exec();
}

bool DialogPrompter::ask(QWidget* parent, const QString& text, Icon icon, Default preset) {
    QMessageBox box(boxIcon(icon), QString::fromUtf8(kApplicationTitle), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    // Enter picks the preset button, and the result is true only for Yes.
    box.setDefaultButton(preset == Default::No ? QMessageBox::No : QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QString DialogPrompter::chooseFolder(QWidget* parent, const QString& title,
                                     const QString& startFolder) {
    // Returns an empty string when the user cancels, as the other pickers do.
    return QFileDialog::getExistingDirectory(parent, title, startFolder, QFileDialog::ShowDirsOnly);
}

QString DialogPrompter::chooseFile(QWidget* parent, const QString& title) {
    // The filter lists common disk image extensions, with all files as a second choice.
    return QFileDialog::getOpenFileName(
        parent, title, QString(),
        "Disk images (*.img *.dd *.raw *.bin *.iso *.001 *.aa *.E01 *.e01 *.Ex01 *.vmdk *.vhd "
        "*.vhdx *.qcow2 *.qcow);;All files (*)");
}

QString DialogPrompter::chooseNewFile(QWidget* parent, const QString& title) {
    return QFileDialog::getSaveFileName(parent, title);
}

namespace {

class FirstLetterDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        QStyledItemDelegate::setEditorData(editor, index);
        // The view selects the whole text after this call: the selection is set after it.
        if (auto* line = qobject_cast<QLineEdit*>(editor)) {
            // A zero-delay timer runs after the view's own select-all, and is dropped if the
            // editor is destroyed first.
            QTimer::singleShot(0, line, [line] { line->setSelection(0, 1); });
        }
    }
};

}  // namespace

std::optional<QStringList> DialogPrompter::editNames(QWidget* parent, const QString& text,
                                                     const QStringList& names) {
    // The child widgets are parented to this stack dialog and are deleted with it when the
    // function returns.
    QDialog dialog(parent);
    dialog.setWindowTitle(QString::fromUtf8(kApplicationTitle));
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(text, &dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    // One row per name, in the order given; with no names the table is empty and no editor is
    // opened.
    auto* table = new QTableWidget(static_cast<int>(names.size()), 1, &dialog);
    table->setObjectName("editedNames");
    table->setHorizontalHeaderLabels({"Name"});
    table->horizontalHeader()->setStretchLastSection(true);
    table->verticalHeader()->hide();
    for (int row = 0; row < names.size(); ++row)
        table->setItem(row, 0, new QTableWidgetItem(names[row]));
    layout->addWidget(table, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(420, 320);
    // Each name lost its first character only: the editor selects just that one, so that
    // the letter typed replaces it and the rest of the name stays.
    table->setItemDelegate(new FirstLetterDelegate(table));
    // The first name opens for editing at once, so the user can type its letter without a click.
    if (table->rowCount() > 0) {
        table->setCurrentCell(0, 0);
        table->editItem(table->item(0, 0));
    }
    // Cancelling or closing the dialog discards every edit.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    QStringList edited;
    // Names come back in the order given, one per row, whether edited or not.
    for (int row = 0; row < table->rowCount(); ++row)
        edited << table->item(row, 0)->text();
    return edited;
}

}  // namespace lazarine::ui
