/*
 * Turns a worker's reports into page updates: status, progress and size texts are emitted as
 * signals, while messages, warnings and questions go through runOnUi, which runs the prompt on the
 * page's thread and blocks the worker until it is answered. abandon and reinstate bracket the
 * page's wait for its worker, so a pending prompt cannot deadlock that wait.
 */
#include "ui/page_reporter.h"

#include "search/search.h"

#include <QThread>

#include <memory>

namespace lazarine::ui {

namespace {

QString qText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Counts above INT32_MAX are capped there because the signals carry int; for example, 3000000000
// becomes 2147483647.
int clampToInt(uint32_t v) {
    return v > INT32_MAX ? INT32_MAX : static_cast<int>(v);
}

}  // namespace

PageReporter::PageReporter(Prompter& prompter, QWidget* page)
    : QObject(page), prompter_(prompter), page_(page) {}

void PageReporter::setStatus(std::string_view text) {
    emit statusChanged(qText(text));
}

void PageReporter::setProgressRange(uint32_t low, uint32_t high) {
    // Kept so that jobEnded can fill the bar to the top of the last range.
    rangeHigh_ = clampToInt(high);
    emit progressRangeChanged(clampToInt(low), clampToInt(high));
}

void PageReporter::setProgressPosition(uint32_t position) {
    emit progressPositionChanged(clampToInt(position));
}

void PageReporter::setSizeText(std::string_view text) {
    emit sizeTextChanged(qText(text));
}

void PageReporter::message(std::string_view text) {
    // Converted on the caller's thread, so the queued call holds its own copy rather than a view.
    QString q = qText(text);
    runOnUi([this, q] {
        prompter_.message(page_, q, Prompter::Icon::Information);
        return true;
    });
}

void PageReporter::warning(std::string_view text, std::string_view details) {
    QString t = qText(text);
    QString d = qText(details);
    runOnUi([this, t, d] {
        prompter_.warning(page_, kWarningTitle, t, d);
        return true;
    });
}

void PageReporter::jobEnded(JobEnd end) {
    // A job that ran to its end shows its bar full, whatever its last step reported.
    if (end == JobEnd::Scan || end == JobEnd::ScanFoundNothing)
        emit progressPositionChanged(rangeHigh_);
    switch (end) {
        case JobEnd::Scan:
            message(kScanDoneText);
            setStatus(kScanDoneText);
            break;
        case JobEnd::Search:
            // The list shows the results: the status line says the search ended, with no
            // box to dismiss.
            setStatus(kSearchFinishedText);
            break;
        case JobEnd::ScanStopped:
            // A stopped scan leaves its bar where it stopped.
            message(kScanStoppedText);
            setStatus(kScanStoppedText);
            break;
        case JobEnd::ScanFoundNothing:
            message(kScanFoundNothingText);
            setStatus(kScanFoundNothingText);
            break;
        case JobEnd::Carve:
            // A carve shows only its box, and the status line keeps its last text.
            message(kCarveDoneText);
            break;
    }
}

bool PageReporter::ask(std::string_view question) {
    QString q = qText(question);
    // The save question carries no icon.
    return runOnUi([this, q] { return prompter_.ask(page_, q, Prompter::Icon::None); });
}

bool PageReporter::runOnUi(std::function<bool()> fn) {
    // On the thread this object lives in (the page's), fn runs directly, because waiting for a
    // queued call there would wait on itself.
    if (QThread::currentThread() == thread())
        return fn();

    struct Call {
        bool done = false;
        bool result = false;
    };
    // Shared with the queued call, so its result slot stays valid even if the worker has already
    // returned on abandon.
    auto call = std::make_shared<Call>();
    {
        std::lock_guard lock(mutex_);
        if (abandoned_)
            return false;
    }
    QMetaObject::invokeMethod(
        this,
        [this, call, fn = std::move(fn)] {
            {
                std::lock_guard lock(mutex_);
                if (abandoned_)
                    return;
            }
            // fn runs with the mutex released, so abandon and the waiting worker can take the lock
            // while a box is open.
            bool result = fn();
            {
                std::lock_guard lock(mutex_);
                call->result = result;
                call->done = true;
            }
            answered_.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return call->done || abandoned_; });
    // If the call is abandoned before an answer arrives, the result is false, so an unanswered
    // question counts as No.
    return call->done && call->result;
}

void PageReporter::abandon() {
    {
        std::lock_guard lock(mutex_);
        abandoned_ = true;
    }
    answered_.notify_all();
}

void PageReporter::reinstate() {
    std::lock_guard lock(mutex_);
    abandoned_ = false;
}

}  // namespace lazarine::ui
