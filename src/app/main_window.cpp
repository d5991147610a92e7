/*
 * Builds the wizard's only window: a painted banner with a Help menu above a QStackedWidget that
 * holds the pages. showPage pushes a page onto both pages_ and the stack, and records its
 * creator's page id. goBack stops, pops and deletes the top page, which reveals the page beneath
 * it. Closing asks the prompter first; on yes, endApplication stops every page's work, newest
 * first, and calls the quit hook. quit, openUrl and restartElevated are std::function members that
 * the constructor sets to the real Qt calls. The constructor ends by showing the first page, and
 * goBack never pops it, so pages_ is not empty afterwards.
 */
#include "app/main_window.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

#include "app/drive_page.h"
#include "app/wizard_page.h"
#include "core/build_info.h"

namespace lazarine::app {

namespace {

// The band across the top of every page.
class Banner : public QWidget {
public:
    // The paint offsets below depend on this 64 px height: the title box spans y 6..40 (6 down
    // from the top, 24 up from the bottom), and the subtitle box spans y 34..60.
    explicit Banner(QWidget* parent) : QWidget(parent) { setFixedHeight(64); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QLinearGradient g(rect().topLeft(), rect().topRight());
        g.setColorAt(0, QColor(0x12, 0x3a, 0x5c));
        g.setColorAt(1, QColor(0x2f, 0x7e, 0x9e));
        p.fillRect(rect(), g);
        p.setPen(Qt::white);
        QFont title = font();
        // The title is 1.8 times the widget's point size and bold; the subtitle below keeps the
        // plain widget font.
        title.setPointSizeF(title.pointSizeF() * 1.8);
        title.setBold(true);
        p.setFont(title);
        p.drawText(rect().adjusted(18, 6, 0, -24), Qt::AlignLeft | Qt::AlignVCenter, "Lazarine");
        QFont sub = font();
        p.setFont(sub);
        p.drawText(rect().adjusted(20, 34, 0, -4), Qt::AlignLeft | Qt::AlignVCenter,
                   "Deleted file recovery");
    }
};

}  // namespace

MainWindow::MainWindow(ui::Prompter& prompter, DriveSource drives, ScanBackendFactory scanBackends,
                       QWidget* parent)
    : QWidget(parent),
      prompter_(prompter),
      drives_(std::move(drives)),
      scanBackends_(std::move(scanBackends)),
      reporter_(new ui::PageReporter(prompter, this)) {
    // The default hook ends the Qt event loop with the given code.
    quit = [](int code) { QCoreApplication::exit(code); };
    openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    // The installed polkit action names this program's path; pkexec keeps the display for
    // it and asks for an administrator's password.
    restartElevated = [](const std::string& device) {
        // startDetached returns false when pkexec cannot be started. The child process gets this
        // program's path, then --drive and the device.
        return QProcess::startDetached("pkexec", {QCoreApplication::applicationFilePath(),
                                                  "--drive", QString::fromStdString(device)});
    };
    setWindowTitle(QString::fromUtf8(ui::kApplicationTitle));
    resize(1060, 700);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(makeBanner());
    stack_ = new QStackedWidget(this);
    layout->addWidget(stack_, 1);

    // Escape goes through close(), so it meets closeEvent's question and does not end anything
    // directly.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, [this] { close(); });
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* enter = new QShortcut(QKeySequence(key), this);
        connect(enter, &QShortcut::activated, this, [this] {
            // Enter in an input field acts on that field (a search, a filter, a number
            // being typed); it never reaches the page's own Enter, which asks to close.
            QWidget* focus = QApplication::focusWidget();
            // The focused line edit gets its returnPressed re-emitted, so that field's own
            // handlers run.
            if (auto* edit = qobject_cast<QLineEdit*>(focus)) {
                emit edit->returnPressed();
                return;
            }
            // Spin boxes, combo boxes and text editors take Enter for themselves here, with no
            // page action.
            if (qobject_cast<QAbstractSpinBox*>(focus) || qobject_cast<QComboBox*>(focus) ||
                qobject_cast<QTextEdit*>(focus) || qobject_cast<QPlainTextEdit*>(focus)) {
                return;
            }
            // The page gets enterPressed only when no input widget has focus. currentPage is null
            // only while pages_ is empty.
            if (WizardPage* page = currentPage())
                page->enterPressed();
        });
    }

    state_.driveFormatted = false;
    // This first page becomes pages_.front(), where openImage looks for a Physical_DriveDialog.
    auto* first = new Physical_DriveDialog(*this);
    showPage(first);
}

MainWindow::~MainWindow() {
    // Each page's work is stopped, newest page first, before the QWidget base deletes the child
    // widgets.
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
        (*it)->stopWork();
}

QWidget* MainWindow::makeBanner() {
    auto* banner = new Banner(this);
    auto* row = new QHBoxLayout(banner);
    row->setContentsMargins(0, 0, 14, 0);
    row->addStretch(1);
    auto* help = new QPushButton("Help", banner);
    help->setObjectName("helpButton");
    // With autoDefault off, the Help button never becomes a default button that Enter would press.
    help->setAutoDefault(false);
    help->setMinimumWidth(80);
    auto* menu = new QMenu(help);
    menu->addAction("Help", this, &MainWindow::showHelp);
    menu->addAction("About", this, &MainWindow::showAbout);
    // There is no web page to open; the entry stays, inert.
    menu->addAction("Software Webpage")->setEnabled(false);
    help->setMenu(menu);
    row->addWidget(help);
    return banner;
}

void MainWindow::replaceReader() {
    // The old reader is destroyed before the new one is built, so the two never exist at once. The
    // new one reports through the window's reporter.
    state_.currentReader.reset();
    state_.currentReader = std::make_unique<FileReadSeek>(reporter_);
}

void MainWindow::openImage(const std::string& path) {
    // If the first page is not the drive list, dynamic_cast gives null and the path is ignored.
    if (auto* drives = dynamic_cast<Physical_DriveDialog*>(pages_.front()))
        drives->addImage(path);
}

WizardPage* MainWindow::currentPage() const {
    return pages_.empty() ? nullptr : pages_.back();
}

void MainWindow::showPage(WizardPage* page) {
    // The creator's id is read before the push, while the creator is still the top page. The very
    // first page gets no previous id.
    if (WizardPage* creator = currentPage())
        page->setPreviousPageId(creator->pageId());
    pages_.push_back(page);
    stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    // pageShown runs only after the page is in pages_ and current, so currentPage() already
    // returns it.
    page->pageShown();
}

void MainWindow::goBack() {
    // The first page is never removed.
    if (pages_.size() < 2)
        return;
    WizardPage* page = pages_.back();
    page->stopWork();
    pages_.pop_back();
    // The creator is made current before the old page leaves the stack, so the stack never shows
    // some other page in between.
    stack_->setCurrentWidget(pages_.back());
    stack_->removeWidget(page);
    // deleteLater defers deletion to the event loop, so the page still exists while the call that
    // led here returns.
    page->deleteLater();
}

void MainWindow::endApplication() {
    // ending_ guards against running twice and also lets closeEvent accept the close.
    if (ending_)
        return;
    ending_ = true;
    for (auto it = pages_.rbegin(); it != pages_.rend(); ++it)
        (*it)->stopWork();
    quit(0);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (ending_) {
        event->accept();
        return;
    }
    // The close is ignored first. The window closes only when endApplication sets ending_ and
    // quits.
    event->ignore();
    // The question defaults to No, so a stray Enter keeps the application open.
    if (prompter_.ask(this, kCloseQuestion, ui::Prompter::Icon::Question,
                      ui::Prompter::Default::No))
        endApplication();
}

void MainWindow::showHelp() {
    QDialog dialog(this);
    dialog.setWindowTitle(QString::fromUtf8(ui::kApplicationTitle));
    dialog.resize(720, 560);
    auto* layout = new QVBoxLayout(&dialog);
    auto* browser = new QTextBrowser(&dialog);
    // Clicked links are loaded inside the browser instead of being handed to the desktop.
    browser->setOpenExternalLinks(false);
    browser->setSource(QUrl("qrc:/lazarine/user-guide.html"));
    layout->addWidget(browser);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // exec blocks until Close, whose rejected signal ends the dialog.
    dialog.exec();
}

void MainWindow::showAbout() {
    QDialog dialog(this);
    dialog.setWindowTitle("About Lazarine");
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(QString::fromUtf8(ui::kApplicationTitle), &dialog);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    // kVersion comes from core/build_info.h.
    layout->addWidget(new QLabel(QString("Version %1").arg(kVersion), &dialog));
    layout->addWidget(
        new QLabel("Finds deleted files on disks and disk images and copies them out,\n"
                   "reading every source read-only.",
                   &dialog));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.exec();
}

}  // namespace lazarine::app
