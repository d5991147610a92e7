#pragma once
// The rate and the time left of a long job, beside its progress bar. It follows the bar:
// shown and started over with it, fed by its value, hidden with it.

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>

#include <functional>

#include "core/progress_rate.h"

class QProgressBar;

namespace lazarine::ui {

class RateLabel : public QLabel {
    Q_OBJECT
public:
    RateLabel(QProgressBar* bar, QWidget* parent);

    // What one step of the bar stands for (files while saving, else a share of the job).
    void setUnit(ProgressUnit unit) { unit_ = unit; }
    // The bytes the whole bar stands for (the volume a scan goes through), so that a share
    // of it reads as bytes per second; 0 when it stands for no bytes.
    void setBytesInAll(uint64_t bytes) { bytesInAll_ = bytes; }
    uint64_t bytesInAll() const { return bytesInAll_; }
    // Seconds since any fixed origin; tests replace it.
    std::function<double()> clock;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void restart();
    void barMoved(int value);

    QPointer<QProgressBar> bar_;
    // The bar as the events it sends name it; compared only, never used: while the bar is
    // being destroyed it still sends events but is no longer a QProgressBar.
    const QObject* barObject_;
    ProgressUnit unit_ = ProgressUnit::Percent;
    uint64_t bytesInAll_ = 0;
    RateEstimator estimator_;
    QElapsedTimer elapsed_;
    int minimum_ = 0;
    int maximum_ = 0;
};

}  // namespace lazarine::ui
