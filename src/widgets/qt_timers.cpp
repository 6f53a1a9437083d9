#include "widgets/qt_timers.h"

#include <QTimer>

namespace widgets {

QtTimers::~QtTimers() {
    for (auto& [id, timer] : pending_) {
        delete timer;
    }
}

core::TimerId QtTimers::arm(int milliseconds, std::function<void()> action) {
    const core::TimerId id = next_id_++;
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    // Coarse timers may fire up to 5 % early, so five countdown ticks could end a quarter of a
    // second short. Precise ones cost nothing at a few timers a second.
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, timer, action = std::move(action)] {
        // Forget the timer before the action runs: the action may arm new timers.
        pending_.erase(id);
        timer->deleteLater();
        action();
    });
    pending_[id] = timer;
    timer->start(milliseconds);
    return id;
}

void QtTimers::cancel(core::TimerId id) {
    const auto found = pending_.find(id);
    if (found == pending_.end()) {
        return;
    }
    found->second->stop();
    found->second->deleteLater();
    pending_.erase(found);
}

}  // namespace widgets
