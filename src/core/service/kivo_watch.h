// The service's watch over the graphical sessions of protected accounts: each of them must have
// one live Kivo, and every time one has none is recorded with its cause. The service tells the
// watch what it sees (the sessions, the Kivos that claimed one, what their processes do); the
// watch answers what to do (continue a stopped Kivo, end one, start one) and which gaps to record.
// Only seconds of the clock nobody can set are used here, so that no change of the wall clock or
// of the zone moves a gap.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/files/history.h"

namespace core {

// A live Kivo beats at least this often...
inline constexpr std::int64_t WATCH_BEAT_WITHIN_SECONDS = 30;
// ...and has checked the rules within this long (its window may wait half a minute on a download).
inline constexpr std::int64_t WATCH_CHECK_WITHIN_SECONDS = 90;
// A Kivo continued after it was stopped has this long to beat again before it is ended.
inline constexpr std::int64_t WATCH_RESUME_WAIT_SECONDS = 10;
// A new session's own Kivo (from the autostart) has this long to claim it before the service
// starts one; a Kivo the service started has as long again.
inline constexpr std::int64_t WATCH_START_WAIT_SECONDS = 30;
// How often the service looks at the sessions.
inline constexpr std::int64_t WATCH_INTERVAL_SECONDS = 15;
// How often Kivo beats.
inline constexpr std::int64_t KIVO_BEAT_SECONDS = 10;

// Why a session had no live Kivo, as a gap's detail stores it.
inline constexpr std::string_view GAP_CAUSE_ENDED = HISTORY_GAP_ENDED;
inline constexpr std::string_view GAP_CAUSE_STOPPED = HISTORY_GAP_FROZEN;
inline constexpr std::string_view GAP_CAUSE_NOT_STARTED = HISTORY_GAP_NOT_STARTED;

struct WatchedSession {
    std::string id;
    std::string account;
};

// What the held process of a Kivo's connection does now.
struct KivoProcessFacts {
    bool running = false;
    bool stopped = false;
};

struct WatchStep {
    enum class Kind { Resume, End, Start };
    Kind kind;
    std::uint64_t connection = 0;  // Resume, End: the Kivo's connection
    WatchedSession session;        // Start: where
};

// A time a session went without a live Kivo, in monotonic seconds.
struct WatchGap {
    std::string account;
    std::int64_t since = 0;
    std::int64_t until = 0;
    std::string cause;
    bool operator==(const WatchGap&) const = default;
};

struct WatchTurn {
    std::vector<WatchStep> steps;
    std::vector<WatchGap> gaps;
};

class KivoWatch {
public:
    using Facts = std::function<KivoProcessFacts(std::uint64_t connection)>;

    // A Kivo on `connection` asks to be the one of `session`: yes unless another live Kivo holds
    // it. A Kivo the claim displaces (stopped, hung or gone) is in `displaced`, to be ended.
    bool claim(const WatchedSession& session, std::uint64_t connection, std::int64_t now,
               const Facts& facts, std::optional<std::uint64_t>& displaced);
    // A heartbeat of the Kivo on `connection`: `checked_ago`, the seconds since its last check.
    // False when that Kivo is not (or no longer) the one of any session.
    bool beat(std::uint64_t connection, std::int64_t checked_ago, std::int64_t now);
    // The connection went away: its Kivo is no longer the one.
    void closed(std::uint64_t connection, std::int64_t now);

    // One look at the sessions in use. `facts` tells what each claiming Kivo's process does.
    WatchTurn look(const std::vector<WatchedSession>& sessions, std::int64_t now,
                   const Facts& facts);
    // What came of a Start: `started`; or not, and `waiting` when nothing could start yet
    // (the session's display is not known): then it is asked again at the next look.
    void start_done(const std::string& session, bool started, bool waiting, std::int64_t now);

    // The gaps that ended since the last look (a Kivo claimed or beat again), to be recorded now
    // rather than at the next look.
    std::vector<WatchGap> take_gaps() { return std::exchange(finished_, {}); }

    // Since when `session` has had no live Kivo: the time it was lost, or, for a session whose
    // Kivo never came, since it was first seen; nothing while a Kivo holds it.
    std::optional<std::int64_t> unwatched_since(const std::string& session) const;

    // The session a connection's Kivo is the one of, if any.
    std::optional<std::string> session_of(std::uint64_t connection) const;

private:
    struct Claim {
        std::uint64_t connection = 0;
        std::int64_t beat_at = 0;
        std::int64_t checked_ago = 0;
        std::optional<std::int64_t> resumed_at;
    };
    struct Watched {
        std::string account;
        std::int64_t seen_at = 0;
        std::optional<Claim> kivo;
        // The last moment a live Kivo was known here.
        std::optional<std::int64_t> last_sign;
        // Since when the session has had no live Kivo, and why: open while it lasts.
        std::optional<std::int64_t> unwatched_since;
        std::string cause;
        std::optional<std::int64_t> started_at;
        // The last look that listed the session.
        std::optional<std::int64_t> listed_at;
    };
    bool live(const Claim& kivo, std::int64_t now, const KivoProcessFacts& facts) const;
    void lose(Watched& watched, std::int64_t since, std::string_view cause);
    void close_gap(Watched& watched, std::int64_t until, std::vector<WatchGap>& gaps);

    std::map<std::string, Watched> sessions_;
    // Kivos that are no longer the one, until their connection closes: their beats are refused.
    std::set<std::uint64_t> displaced_;
    // Gaps that ended between two looks, given with the next.
    std::vector<WatchGap> finished_;
};

}  // namespace core
