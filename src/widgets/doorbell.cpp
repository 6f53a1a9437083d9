/*
 * Connects a platform doorbell to the Qt event loop. A notifier on the doorbell's native handle
 * calls answer(), which takes the waiting rings and then runs the callback.
 */
#include "widgets/doorbell.h"

#ifdef Q_OS_WIN
#include <QWinEventNotifier>
#else
#include <QSocketNotifier>
#endif

namespace widgets {

DoorbellWatcher::DoorbellWatcher(std::unique_ptr<platform::Doorbell> doorbell,
                                 std::function<void()> on_ring, QObject* parent)
    : QObject(parent), doorbell_(std::move(doorbell)), on_ring_(std::move(on_ring)) {
    // Without a doorbell no notifier is made, and the callback never runs.
    if (!doorbell_) {
        return;
    }
#ifdef Q_OS_WIN
    auto* notifier =
        new QWinEventNotifier(reinterpret_cast<Qt::HANDLE>(doorbell_->native_handle()), this);
    connect(notifier, &QWinEventNotifier::activated, this, [this] { answer(); });
#else
    auto* notifier = new QSocketNotifier(static_cast<qintptr>(doorbell_->native_handle()),
                                         QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { answer(); });
#endif
}

// The notifiers are children and go first; the doorbell they watch goes after them.
DoorbellWatcher::~DoorbellWatcher() {
    // QObject would delete its children only after this class's members are gone, so the notifiers
    // are deleted here while doorbell_ still exists.
    qDeleteAll(children());
}

void DoorbellWatcher::answer() {
    if (doorbell_->take_rings() && on_ring_) {
        on_ring_();
    }
}

}  // namespace widgets
