#pragma once
// The rate of a long job and the time it still needs, from its progress positions: the
// text shown beside a progress bar ("1.20 MB/s, 3 min 05 s left").

#include <cstdint>
#include <optional>
#include <string>

namespace lazarine {

// What one unit of a job's progress stands for.
enum class ProgressUnit { Percent, Files, Bytes };

class RateEstimator {
public:
    // Starts over: `done` of `total` units at `now` (seconds from any fixed origin).
    void start(uint64_t done, uint64_t total, double now);
    // A new position. A position below the last one or a new total starts over.
    void update(uint64_t done, uint64_t total, double now);

    // Units per second, smoothed over the samples; nothing until one interval has passed.
    std::optional<double> rate() const { return rate_; }
    // Seconds until `total` at the current rate; nothing while no rate is known or the
    // job stands still.
    std::optional<double> secondsLeft() const;

    uint64_t done() const { return done_; }
    uint64_t total() const { return total_; }

private:
    // Samples closer together than this are merged, so a burst of positions does not make
    // the rate jump.
    static constexpr double kMinInterval = 0.5;
    // Weight of the newest interval's rate in the smoothed rate.
    static constexpr double kSmoothing = 0.3;

    uint64_t total_ = 0;
    uint64_t done_ = 0;
    uint64_t sampleDone_ = 0;
    double sampleTime_ = 0;
    bool started_ = false;
    std::optional<double> rate_;
};

// "42 s", "3 min 05 s", "2 h 10 min"; rounded to whole seconds.
std::string durationText(double seconds);
// The rate in its unit: "1.20 MB/s" (Bytes), "35 files/s" (Files), "2.5 %/s" (Percent of
// `total`, which must then be given). A share of a job that covers `bytesInAll` bytes (a
// volume being scanned) is given in bytes per second instead: "25.60 MB/s".
std::string rateText(double perSecond, ProgressUnit unit, uint64_t total = 0,
                     uint64_t bytesInAll = 0);
// The line beside a progress bar: "<rate>, <duration> left"; only the rate while the time
// left is unknown, and empty while no rate is known.
std::string progressRateText(const RateEstimator& estimator, ProgressUnit unit,
                             uint64_t bytesInAll = 0);

}  // namespace lazarine
