#include "core/service/kivo_beat.h"

namespace core {
namespace {

std::chrono::steady_clock::rep steady_now() {
    return std::chrono::steady_clock::now().time_since_epoch().count();
}

// An ordinary account asks again this many beats later whether it was protected meanwhile.
constexpr int CLAIM_AGAIN_AFTER_BEATS = 6;

}  // namespace

KivoBeat::KivoBeat(ServiceSession::Connect connect, std::chrono::milliseconds every)
    : session_(std::move(connect)), every_(every), checked_at_(steady_now()) {}

KivoBeat::~KivoBeat() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

SessionClaim KivoBeat::claim(std::string_view kept_out) {
    Json request = {{"op", "claim"}};
    if (!kept_out.empty()) {
        request["kept_out"] = kept_out;
    }
    const ServiceAnswer answer = session_.ask(std::move(request));
    if (!answer.ok) {
        return answer.error == "not_protected" ? SessionClaim::NotProtected
                                               : SessionClaim::Unanswered;
    }
    claimed_ = answer.body.value("one", false);
    return claimed_ ? SessionClaim::One : SessionClaim::Other;
}

void KivoBeat::start() {
    thread_ = std::thread([this] { run(); });
}

void KivoBeat::checked() {
    checked_at_ = steady_now();
}

bool KivoBeat::beat() {
    const auto ago = std::chrono::steady_clock::duration(steady_now() - checked_at_.load());
    const ServiceAnswer answer = session_.ask(
        {{"op", "heartbeat"},
         {"checked_ago", std::chrono::duration_cast<std::chrono::seconds>(ago).count()}});
    if (answer.ok && !answer.body.value("one", true)) {
        superseded_ = true;
    }
    return answer.ok;
}

void KivoBeat::run() {
    while (!superseded_) {
        std::chrono::milliseconds wait = every_;
        if (claimed_) {
            claimed_ = beat();
        }
        if (!claimed_ && !superseded_) {
            // A new connection (the service restarted) or protection given meanwhile.
            switch (claim({})) {
                case SessionClaim::One:
                    break;
                case SessionClaim::Other:
                    superseded_ = true;
                    break;
                case SessionClaim::NotProtected:
                    wait = every_ * CLAIM_AGAIN_AFTER_BEATS;
                    break;
                case SessionClaim::Unanswered:
                    break;
            }
        }
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, wait, [this] { return stopping_; })) {
            return;
        }
    }
}

}  // namespace core
