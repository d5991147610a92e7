#pragma once
// Reporter for a page's worker: status, progress and size texts travel to the page as
// queued signals; messages and questions run on the user-interface thread while the
// worker waits for the answer.

#include <QObject>

#include <QPointer>
#include <QString>
#include <QWidget>
#include <atomic>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/job_control.h"
#include "scan/save_walker.h"
#include "ui/prompter.h"

namespace lazarine::ui {

// How the wizard says that a job ended (JobEnd): in a message box, and for a scan on the
// status line too.
inline constexpr const char* kScanDoneText =
    "Scanning processing done.Select save button to save the data.";
inline constexpr const char* kScanFoundNothingText =
    "Scanning processing done. No files were found on this volume; raw recovery (by file "
    "signatures) may still find files by their contents.";
inline constexpr const char* kScanStoppedText =
    "Scanning stopped. The files found until then are listed; select save button to save them.";
// The title of a warning box (files that failed or were saved with unreadable parts).
inline constexpr const char* kWarningTitle = "Not everything could be saved";
inline constexpr const char* kCarveDoneText =
    "Scanning processing done.Select save button to save the data..";

class PageReporter : public QObject, public Reporter, public SizeLabel {
    Q_OBJECT
public:
    PageReporter(Prompter& prompter, QWidget* page);

    void setStatus(std::string_view text) override;
    void setProgressRange(uint32_t low, uint32_t high) override;
    void setProgressPosition(uint32_t position) override;
    void message(std::string_view text) override;
    void warning(std::string_view text, std::string_view details) override;
    bool ask(std::string_view question) override;
    void jobEnded(JobEnd end) override;
    void setSizeText(std::string_view text) override;

    // Runs `fn` on the user-interface thread and returns its result; from a worker it
    // waits until the user-interface thread ran it, or returns false once abandoned.
    bool runOnUi(std::function<bool()> fn);

    // While the page waits for its worker to end, nothing may wait for the page:
    // pending and later calls return at once (questions answered No).
    void abandon();
    void reinstate();

    Prompter& prompter() { return prompter_; }

signals:
    void statusChanged(const QString& text);
    void progressRangeChanged(int low, int high);
    void progressPositionChanged(int position);
    void sizeTextChanged(const QString& text);

private:
    Prompter& prompter_;
    QPointer<QWidget> page_;
    // The top of the last progress range: a job that ran to its end shows its bar full.
    std::atomic<int> rangeHigh_{0};
    std::mutex mutex_;
    std::condition_variable answered_;
    bool abandoned_ = false;
};

}  // namespace lazarine::ui
