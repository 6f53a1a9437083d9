// A value holder that a widget edits directly and that tells its observers about every write,
// so the settings application knows when something is unsaved.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace core {

using ObserverId = std::uint64_t;

template <class T>
class Observable {
public:
    using Observer = std::function<void()>;

    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }

    // Every write is reported, also one that stores the value already held. An observer may
    // remove itself or others while it runs; those removed are not called any more.
    void set(T value) {
        value_ = std::move(value);
        const std::vector<ObserverId> ids = ids_in_order();
        for (const ObserverId id : ids) {
            const auto found = find(id);
            if (found != observers_.end()) {
                const Observer observer = found->second;
                observer();
            }
        }
    }

    // Answers an id for remove_observer.
    ObserverId add_observer(Observer observer) {
        const ObserverId id = next_id_++;
        observers_.emplace_back(id, std::move(observer));
        return id;
    }

    // Removing an id that is gone already is harmless.
    void remove_observer(ObserverId id) {
        const auto found = find(id);
        if (found != observers_.end()) {
            observers_.erase(found);
        }
    }

    size_t observer_count() const { return observers_.size(); }

    // Expires with the field. Widgets bound to a field outlive it at times (a deleted rule's row
    // stays until the rows are drawn again), so they check this before they remove their
    // observer.
    std::weak_ptr<void> lifetime() const { return alive_; }

private:
    using Entry = std::pair<ObserverId, Observer>;

    typename std::vector<Entry>::iterator find(ObserverId id) {
        return std::find_if(observers_.begin(), observers_.end(),
                            [id](const Entry& entry) { return entry.first == id; });
    }

    std::vector<ObserverId> ids_in_order() const {
        std::vector<ObserverId> ids;
        ids.reserve(observers_.size());
        for (const Entry& entry : observers_) {
            ids.push_back(entry.first);
        }
        return ids;
    }

    T value_{};
    std::vector<Entry> observers_;
    ObserverId next_id_ = 1;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace core
