// A value holder that a widget edits directly and that tells its observers about every write,
// so the settings application knows when something is unsaved.
#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace core {

template <class T>
class Observable {
public:
    using Observer = std::function<void()>;

    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }

    // Every write is reported, also one that stores the value already held.
    void set(T value) {
        value_ = std::move(value);
        for (const Observer& observer : observers_) {
            observer();
        }
    }

    void add_observer(Observer observer) { observers_.push_back(std::move(observer)); }

private:
    T value_{};
    std::vector<Observer> observers_;
};

}  // namespace core
