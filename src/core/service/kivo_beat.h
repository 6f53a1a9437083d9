// Kivo's side of the service's watch on a protected account. At start Kivo claims its session:
// the service decides whether this Kivo is the session's own, by its process, so that nobody who
// holds Kivo's lock file or name can keep it out. Then a thread of its own beats every ten seconds
// with the time since Kivo's last check: a Kivo whose window is held up (or whose checks were
// stopped by other means) is seen by the service, which ends and replaces it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/service/kivo_watch.h"
#include "core/service/service_session.h"

namespace core {

enum class SessionClaim {
    One,           // this Kivo is the session's own
    Other,         // another live Kivo is: this one ends
    NotProtected,  // an ordinary account: Kivo's own single-instance guards decide
    Unanswered,    // no service, or it refused: the same
};

class KivoBeat {
public:
    // `every`: how often the thread beats (tests make it short).
    explicit KivoBeat(ServiceSession::Connect connect = platform::connect_to_service,
                      std::chrono::milliseconds every = std::chrono::seconds(KIVO_BEAT_SECONDS));
    ~KivoBeat();
    KivoBeat(const KivoBeat&) = delete;
    KivoBeat& operator=(const KivoBeat&) = delete;

    // Asks to be the session's own Kivo. `kept_out`: "lock" or "name" when another process held
    // Kivo's lock file or its name in the session, else empty.
    SessionClaim claim(std::string_view kept_out);
    // Starts the beating thread; a claim lost on the way (a service restarted) is made again.
    void start();
    // Kivo checked the rules (or counted its countdown down) just now. Any thread.
    void checked();
    // The service gave the session to another Kivo: this one should end.
    bool superseded() const { return superseded_; }

private:
    void run();
    // One beat; false when the claim must be made again.
    bool beat();

    ServiceSession session_;
    const std::chrono::milliseconds every_;
    std::atomic<std::chrono::steady_clock::rep> checked_at_;
    std::atomic<bool> superseded_{false};
    bool claimed_ = false;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
};

}  // namespace core
