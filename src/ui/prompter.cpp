#include "ui/prompter.h"

#include <QFileDialog>
#include <QMessageBox>

namespace lazarine::ui {

namespace {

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
    QMessageBox box(boxIcon(icon), QString::fromUtf8(kApplicationTitle), text, QMessageBox::Ok,
                    parent);
    box.exec();
}

void DialogPrompter::warning(QWidget* parent, const QString& title, const QString& text,
                            const QString& details) {
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // A long list of failed files goes in the box's scrolling details area.
    if (!details.isEmpty()) box.setDetailedText(details);
    box.exec();
}

bool DialogPrompter::ask(QWidget* parent, const QString& text, Icon icon, Default preset) {
    QMessageBox box(boxIcon(icon), QString::fromUtf8(kApplicationTitle), text,
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(preset == Default::No ? QMessageBox::No : QMessageBox::Yes);
    return box.exec() == QMessageBox::Yes;
}

QString DialogPrompter::chooseFolder(QWidget* parent, const QString& title,
                                     const QString& startFolder) {
    return QFileDialog::getExistingDirectory(parent, title, startFolder,
                                             QFileDialog::ShowDirsOnly);
}

QString DialogPrompter::chooseFile(QWidget* parent, const QString& title) {
    return QFileDialog::getOpenFileName(parent, title, QString(),
                                        "Disk images (*.img *.dd *.raw *.bin *.iso *.001 *.aa *.E01 *.e01 *.Ex01 *.vmdk *.vhd "
                                        "*.vhdx *.qcow2 *.qcow);;All files (*)");
}

QString DialogPrompter::chooseNewFile(QWidget* parent, const QString& title) {
    return QFileDialog::getSaveFileName(parent, title);
}

}  // namespace lazarine::ui
