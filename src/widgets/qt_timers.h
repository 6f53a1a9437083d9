// One-shot timers of the Qt event loop, with ids that can be cancelled.
#pragma once

#include <QObject>
#include <map>

#include "core/base/timers.h"

class QTimer;

namespace widgets {

class QtTimers final : public core::Timers {
public:
    QtTimers() = default;
    ~QtTimers() override;
    QtTimers(const QtTimers&) = delete;
    QtTimers& operator=(const QtTimers&) = delete;

    core::TimerId arm(int milliseconds, std::function<void()> action) override;
    void cancel(core::TimerId id) override;

private:
    core::TimerId next_id_ = 1;
    std::map<core::TimerId, QTimer*> pending_;
};

}  // namespace widgets
