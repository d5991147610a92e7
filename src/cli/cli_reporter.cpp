#include "cli/cli_reporter.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <string>

#include "core/safe_text.h"
#include "search/search.h"

namespace lazarine::cli {

CliReporter::CliReporter(bool quiet) : quiet_(quiet), terminal_(::isatty(STDERR_FILENO) == 1) {}

CliReporter::~CliReporter() {
    finish();
}

void CliReporter::clearBar() {
    if (barShown_) {
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
    }
}

void CliReporter::drawBar() {
    if (quiet_ || !terminal_ || high_ <= low_)
        return;
    uint32_t span = high_ - low_;
    uint32_t done = position_ < low_ ? 0 : std::min(position_ - low_, span);
    int percent = static_cast<int>(static_cast<uint64_t>(done) * 100 / span);
    std::string rate = progressRateText(rate_, ProgressUnit::Percent);
    if (barShown_ && percent == lastPercent_ && rate == lastRate_)
        return;
    lastPercent_ = percent;
    lastRate_ = rate;
    constexpr int kWidth = 40;
    int filled = percent * kWidth / 100;
    std::fprintf(stderr, "\r[%.*s%*s] %3d%%", filled, "########################################",
                 kWidth - filled, "", percent);
    if (!rate.empty())
        std::fprintf(stderr, "  %s\033[K", rate.c_str());
    std::fflush(stderr);
    barShown_ = true;
}

namespace {

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A status with its numbers blanked: "parsing MFT entry 17..." and "... 18..." share one.
std::string shapeOf(std::string_view text) {
    std::string shape;
    for (char c : text) {
        bool digit = c >= '0' && c <= '9';
        if (!digit || shape.empty() || shape.back() != '#')
            shape += digit ? '#' : c;
    }
    return shape;
}

}  // namespace

bool isJobEndNote(std::string_view text) {
    for (std::string_view note :
         {"Scanning processing done", "Scanning stopped", "work done", "Searching Finished"})
        if (text.substr(0, note.size()) == note)
            return true;
    return false;
}

void CliReporter::setStatus(std::string_view text) {
    // Jobs repeat a status many times in a row ("found NTFS 3..."); print each change once.
    if (quiet_ || text.empty() || text == lastStatus_)
        return;
    // Per-item statuses ("parsing MFT entry %d...") arrive thousands of times a second:
    // print at most one a second of each kind, and the last one before the next kind.
    std::string shape = shapeOf(text);
    auto now = std::chrono::steady_clock::now();
    if (shape == lastShape_ && now - lastPrinted_ < std::chrono::seconds(1)) {
        pending_ = std::string(text);
        return;
    }
    if (!pending_.empty() && shape != lastShape_)
        printStatus(pending_);
    pending_.clear();
    lastShape_ = std::move(shape);
    lastPrinted_ = now;
    printStatus(std::string(text));
}

void CliReporter::printStatus(const std::string& text) {
    lastStatus_ = text;
    clearBar();
    // Statuses carry names from the disk ("saving File  ..."): controls in them are shown,
    // not obeyed.
    std::fprintf(stderr, "%s\n", terminalText(text, true).c_str());
    drawBar();
}

void CliReporter::setProgressRange(uint32_t low, uint32_t high) {
    low_ = low;
    high_ = high;
    position_ = low;
    lastPercent_ = -1;
    rate_.start(0, high > low ? high - low : 0, secondsNow());
    drawBar();
}

void CliReporter::setProgressPosition(uint32_t position) {
    position_ = position;
    if (high_ > low_)
        rate_.update(position < low_ ? 0 : std::min(position - low_, high_ - low_), high_ - low_,
                     secondsNow());
    drawBar();
}

void CliReporter::message(std::string_view text) {
    if (text.empty() || (quiet_ && isJobEndNote(text)))
        return;
    if (!pending_.empty())
        printStatus(pending_);
    pending_.clear();
    clearBar();
    std::fprintf(stderr, "%s\n", terminalText(text, true).c_str());
    // Jobs often show their last message on the status line as well: once is enough.
    lastStatus_ = text;
    drawBar();
}

bool CliReporter::ask(std::string_view question) {
    // The command line runs unattended: questions are answered yes and shown as such.
    if (!quiet_ && !question.empty()) {
        clearBar();
        std::fprintf(stderr, "%s yes\n", terminalText(question, true).c_str());
        drawBar();
    }
    return true;
}

void CliReporter::jobEnded(JobEnd end) {
    // A finished scan and carve read the same here; the command's own result line follows.
    const char* text = end == JobEnd::ScanStopped ? kJobStoppedText
                       : end == JobEnd::Search    ? kSearchFinishedText
                                                  : kJobDoneText;
    message(text);
    setStatus(text);
}

void CliReporter::finish() {
    if (barShown_) {
        std::fputc('\n', stderr);
        barShown_ = false;
    }
}

}  // namespace lazarine::cli
