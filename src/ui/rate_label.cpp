/*
 * Keeps the label in step with its progress bar: the event filter shows and restarts it, or hides
 * it, as the bar is shown or hidden, and each value change feeds the rate estimator, whose rate
 * and time left become the text. restart() reads the bar's range and seeds the estimator with the
 * current value, so the rate counts only progress made after the start.
 */
#include "ui/rate_label.h"

#include <QEvent>
#include <QProgressBar>

namespace lazarine::ui {

RateLabel::RateLabel(QProgressBar* bar, QWidget* parent)
    : QLabel(parent), bar_(bar), barObject_(bar) {
    setObjectName("rateLabel");
    elapsed_.start();
    // The default clock reads the timer started just above; it has to be set before restart() asks
    // clock() for the start time.
    clock = [this] { return static_cast<double>(elapsed_.nsecsElapsed()) / 1e9; };
    // Copies the bar's current visibility, since the Show and Hide events caught later only report
    // changes.
    setVisible(bar->isVisibleTo(bar->parentWidget()));
    bar->installEventFilter(this);
    connect(bar, &QProgressBar::valueChanged, this, &RateLabel::barMoved);
    restart();
}

bool RateLabel::eventFilter(QObject* watched, QEvent* event) {
    if (watched == barObject_) {
        if (event->type() == QEvent::Show) {
            restart();
            show();
        } else if (event->type() == QEvent::Hide) {
            hide();
        }
    }
    return QLabel::eventFilter(watched, event);
}

void RateLabel::restart() {
    clear();
    if (!bar_)
        return;
    minimum_ = bar_->minimum();
    maximum_ = bar_->maximum();
    // A value below the minimum, such as the minimum - 1 that QProgressBar::reset() leaves, counts
    // as no progress yet.
    const int value = bar_->value() < minimum_ ? minimum_ : bar_->value();
    estimator_.start(static_cast<uint64_t>(value - minimum_),
                     static_cast<uint64_t>(maximum_ - minimum_), clock());
}

void RateLabel::barMoved(int value) {
    if (!bar_)
        return;
    // A new range is a new job (or a new stage of one): its rate starts over.
    if (bar_->minimum() != minimum_ || bar_->maximum() != maximum_) {
        restart();
        return;
    }
    // Skipped so that the unsigned cast below never turns a negative offset into a huge count; for
    // example, minimum 0 and value -1 would become 2^64 - 1.
    if (value < minimum_)
        return;
    estimator_.update(static_cast<uint64_t>(value - minimum_),
                      static_cast<uint64_t>(maximum_ - minimum_), clock());
    setText(QString::fromStdString(
        progressRateText(estimator_, unit_, unit_ == ProgressUnit::Percent ? bytesInAll_ : 0)));
}

}  // namespace lazarine::ui
