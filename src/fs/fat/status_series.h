#pragma once
// A status line that counts through a series (one text per record found) shown a few
// times a second, not once per record: formatting and drawing a text per record would cost
// more than reading the record. The first and the last text of a series are always shown,
// so the line starts at once and ends on the true count.

#include <chrono>
#include <cstdint>
#include <string>

#include "core/job_control.h"

namespace lazarine {

class StatusSeries {
public:
    using Clock = std::chrono::steady_clock;

    explicit StatusSeries(Reporter* reporter,
                          Clock::duration every = std::chrono::milliseconds(250))
        : reporter_(reporter), every_(every) {}

    // Item `index` of the series; `text(index)` is built only when it is shown.
    template <typename Text>
    void item(uint64_t index, Text&& text) {
        if (reporter_ == nullptr) return;
        if (shownAny_) {
            // The clock is read once every few items; reading it is cheap, not free.
            if (++sinceCheck_ < kCheckEvery) return;
            sinceCheck_ = 0;
            const Clock::time_point now = Clock::now();
            if (now - shownAt_ < every_) return;
            shownAt_ = now;
        } else {
            shownAt_ = Clock::now();
        }
        show(index, text);
    }

    // The last item, shown unless it was the last one shown.
    template <typename Text>
    void last(uint64_t index, Text&& text) {
        if (reporter_ == nullptr || (shownAny_ && lastShown_ == index)) return;
        show(index, text);
    }

private:
    static constexpr unsigned kCheckEvery = 64;

    template <typename Text>
    void show(uint64_t index, Text& text) {
        const std::string line = text(index);
        reporter_->setStatus(line);
        shownAny_ = true;
        lastShown_ = index;
    }

    Reporter* reporter_;
    Clock::duration every_;
    Clock::time_point shownAt_{};
    unsigned sinceCheck_ = 0;
    bool shownAny_ = false;
    uint64_t lastShown_ = 0;
};

}  // namespace lazarine
