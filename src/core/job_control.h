#pragma once
// What every long job (partition search, scan, save, search, carving) reports through and
// polls. The GUI adapts Reporter to Qt signals, the CLI to stderr, tests to a recorder.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "core/scan_event.h"

namespace lazarine {

// The ends of jobs that their front ends word themselves: the wizard points to the button
// that saves what was found, the command line to nothing.
enum class JobEnd {
    Scan,              // a file-system scan that built its tree
    ScanStopped,       // a file-system scan the user stopped: its tree holds what was found so far
    ScanFoundNothing,  // a file-system scan that ran to its end and found no file
    Search,            // a name search over a scanned tree that ran to its end
    Carve,             // a raw recovery pass that ran to its end or was stopped
};

class Reporter {
public:
    virtual ~Reporter() = default;
    // The status line under the page.
    virtual void setStatus(std::string_view text) = 0;
    // Progress bar range and position.
    virtual void setProgressRange(uint32_t low, uint32_t high) = 0;
    virtual void setProgressPosition(uint32_t position) = 0;
    // A modal message; returns when the user has seen it.
    virtual void message(std::string_view text) = 0;
    // A message that something went wrong, with `details` (one line each, perhaps many)
    // that a front end may show apart, below the text.
    virtual void warning(std::string_view text, std::string_view details) {
        message(std::string(text) + "\n" + std::string(details));
    }
    // A yes/no question; true for yes.
    virtual bool ask(std::string_view question) = 0;
    // A job ended as `end` says; the front end says so in its own words.
    virtual void jobEnded(JobEnd end) = 0;
    // Something a scan did or met, in the words of its kind unless the front end words
    // it otherwise. What ended a scan is a message, wherever its kind says it is shown.
    virtual void event(const ScanEvent& e) {
        if (e.kind == nullptr)
            return;
        if (e.kind->shown == EventShown::Message || e.kind->cause != FailureCause::None)
            message(eventText(e));
        else
            setStatus(eventText(e));
    }
};

// Reports nowhere and answers every question with `answer`.
class NullReporter final : public Reporter {
public:
    explicit NullReporter(bool answer = true) : answer_(answer) {}
    void setStatus(std::string_view) override {}
    void setProgressRange(uint32_t, uint32_t) override {}
    void setProgressPosition(uint32_t) override {}
    void message(std::string_view) override {}
    bool ask(std::string_view) override { return answer_; }
    void jobEnded(JobEnd) override {}

private:
    bool answer_;
};

// Stop flag and pause gate of one job. Jobs call shouldStop() where the original loops
// tested their stop byte; a pause takes effect there and nowhere else, so a paused job
// never holds a half-finished read.
class JobControl {
public:
    // Called by the job: blocks while paused (unless a stop arrives), then tells whether
    // the job must end.
    bool shouldStop() {
        if (paused_.load(std::memory_order_acquire)) {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] {
                return !paused_.load(std::memory_order_acquire) ||
                       stop_.load(std::memory_order_acquire);
            });
        }
        return stop_.load(std::memory_order_acquire);
    }
    // Non-blocking look at the flag, for code that must not wait.
    bool stopRequested() const { return stop_.load(std::memory_order_acquire); }

    void requestStop() {
        {
            std::lock_guard lock(mutex_);
            stop_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
    }
    void pause() {
        std::lock_guard lock(mutex_);
        paused_.store(true, std::memory_order_release);
    }
    void resume() {
        {
            std::lock_guard lock(mutex_);
            paused_.store(false, std::memory_order_release);
        }
        wake_.notify_all();
    }
    bool paused() const { return paused_.load(std::memory_order_acquire); }
    // A new job starts with neither flag set.
    void reset() {
        {
            std::lock_guard lock(mutex_);
            stop_.store(false, std::memory_order_release);
            paused_.store(false, std::memory_order_release);
        }
        wake_.notify_all();
    }

private:
    std::atomic<bool> stop_{false};
    std::atomic<bool> paused_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// Lets a status text through a few times a second: a loop over millions of records asks
// due() and builds its text only when it answers true. The first call is always due.
class StatusThrottle {
public:
    StatusThrottle() = default;
    explicit StatusThrottle(std::chrono::milliseconds interval) : interval_(interval) {}
    bool due() {
        auto now = std::chrono::steady_clock::now();
        if (started_ && now - last_ < interval_)
            return false;
        started_ = true;
        last_ = now;
        return true;
    }

private:
    std::chrono::milliseconds interval_{200};
    std::chrono::steady_clock::time_point last_{};
    bool started_ = false;
};

}  // namespace lazarine
