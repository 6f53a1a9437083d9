// Seconds since the Unix epoch, for the files the two programs hand each other: these carry a
// moment that both programs must read the same way whatever the local time zone. Tests set it.
#pragma once

namespace core {

class UnixClock {
public:
    virtual ~UnixClock() = default;
    // Seconds since 1970-01-01 00:00:00 UTC, with fraction.
    virtual double unix_seconds() const = 0;
};

class SystemUnixClock final : public UnixClock {
public:
    double unix_seconds() const override;
};

class SettableUnixClock final : public UnixClock {
public:
    explicit SettableUnixClock(double seconds) : seconds_(seconds) {}
    double unix_seconds() const override { return seconds_; }
    void set(double seconds) { seconds_ = seconds; }
    void advance(double seconds) { seconds_ += seconds; }

private:
    double seconds_;
};

}  // namespace core
