// The first copy's side of the doorbell: the event loop watches it, and each ring from a second
// copy runs the callback on the UI thread.
#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "platform/platform.h"

namespace widgets {

class DoorbellWatcher final : public QObject {
public:
    DoorbellWatcher(std::unique_ptr<platform::Doorbell> doorbell, std::function<void()> on_ring,
                    QObject* parent = nullptr);
    ~DoorbellWatcher() override;

private:
    void answer();

    std::unique_ptr<platform::Doorbell> doorbell_;
    std::function<void()> on_ring_;
};

}  // namespace widgets
