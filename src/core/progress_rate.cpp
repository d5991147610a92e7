/*
 * Turns a job's successive progress positions into a smoothed rate and a time left, and words them
 * for a progress bar. A RateEstimator gets start() once and update() for each new position;
 * progressRateText() reads it and joins rateText() with durationText().
 */
#include "core/progress_rate.h"

#include <cmath>

#include "core/display_format.h"

namespace lazarine {

void RateEstimator::start(uint64_t done, uint64_t total, double now) {
    total_ = total;
    done_ = done;
    sampleDone_ = done;
    sampleTime_ = now;
    started_ = true;
    rate_.reset();
}

void RateEstimator::update(uint64_t done, uint64_t total, double now) {
    // A changed total, a lower position or a clock that went back each restart from this sample,
    // so the interval is never negative and the rate never mixes two jobs.
    if (!started_ || total != total_ || done < sampleDone_ || now < sampleTime_) {
        start(done, total, now);
        return;
    }
    done_ = done;
    const double elapsed = now - sampleTime_;
    // Below the interval the sample point stays put while done_ moves, so short steps add up until
    // 0.5 s have passed.
    if (elapsed < kMinInterval)
        return;
    const double current = static_cast<double>(done - sampleDone_) / elapsed;
    // With a previous rate of 100 and a new interval's 200, this gives 0.3 * 200 + 0.7 * 100 =
    // 130.
    rate_ = rate_ ? kSmoothing * current + (1 - kSmoothing) * *rate_ : current;
    sampleDone_ = done;
    sampleTime_ = now;
}

std::optional<double> RateEstimator::secondsLeft() const {
    if (!rate_ || *rate_ <= 0 || done_ > total_)
        return std::nullopt;
    // For example, 400 of 1000 done at 50 units/s leaves 600 / 50 = 12 s.
    return static_cast<double>(total_ - done_) / *rate_;
}

std::string durationText(double seconds) {
    if (!(seconds >= 0))
        seconds = 0;
    // Beyond 99 hours an estimate says nothing more.
    if (seconds > 99.0 * 3600)
        return "more than 99 h";
    // Rounding comes before splitting, so 59.6 s shows as "1 min 00 s" and 3725 s as "1 h 02 min".
    const auto s = static_cast<uint64_t>(std::llround(seconds));
    if (s < 60)
        return printfText("%llu s", static_cast<unsigned long long>(s));
    if (s < 3600)
        return printfText("%llu min %02llu s", static_cast<unsigned long long>(s / 60),
                          static_cast<unsigned long long>(s % 60));
    return printfText("%llu h %02llu min", static_cast<unsigned long long>(s / 3600),
                      static_cast<unsigned long long>(s / 60 % 60));
}

std::string rateText(double perSecond, ProgressUnit unit, uint64_t total, uint64_t bytesInAll) {
    if (!(perSecond >= 0))
        perSecond = 0;
    switch (unit) {
        case ProgressUnit::Bytes:
            return sizeText(static_cast<uint64_t>(perSecond)) + "/s";
        case ProgressUnit::Files:
            return printfText("%.0f files/s", perSecond);
        case ProgressUnit::Percent:
            break;
    }
    if (bytesInAll > 0 && total > 0) {
        const double bytes =
            perSecond / static_cast<double>(total) * static_cast<double>(bytesInAll);
        return sizeText(static_cast<uint64_t>(bytes)) + "/s";
    }
    const double percent = total == 0 ? 0 : perSecond * 100 / static_cast<double>(total);
    // A slow job reads better per minute than as "0.0 %/s".
    if (percent < 0.1)
        return printfText("%.1f %%/min", percent * 60);
    return printfText("%.1f %%/s", percent);
}

std::string progressRateText(const RateEstimator& estimator, ProgressUnit unit,
                             uint64_t bytesInAll) {
    if (!estimator.rate())
        return {};
    std::string text = rateText(*estimator.rate(), unit, estimator.total(), bytesInAll);
    if (std::optional<double> left = estimator.secondsLeft())
        text += ", " + durationText(*left) + " left";
    return text;
}

}  // namespace lazarine
