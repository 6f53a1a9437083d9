#include "core/service/kivo_watch.h"

#include <algorithm>

namespace core {

bool KivoWatch::live(const Claim& kivo, std::int64_t now, const KivoProcessFacts& facts) const {
    const std::int64_t silent = now - kivo.beat_at;
    return facts.running && !facts.stopped && silent <= WATCH_BEAT_WITHIN_SECONDS &&
           silent + kivo.checked_ago <= WATCH_CHECK_WITHIN_SECONDS;
}

void KivoWatch::lose(Watched& watched, std::int64_t since, std::string_view cause) {
    // The first cause stands: a Kivo ended and then not started again was ended.
    if (!watched.unwatched_since) {
        watched.unwatched_since = since;
        watched.cause = cause;
    }
}

void KivoWatch::close_gap(Watched& watched, std::int64_t until, std::vector<WatchGap>& gaps) {
    if (watched.unwatched_since) {
        gaps.push_back({watched.account, *watched.unwatched_since,
                        std::max(until, *watched.unwatched_since), watched.cause});
        watched.unwatched_since.reset();
    }
}

bool KivoWatch::claim(const WatchedSession& session, std::uint64_t connection, std::int64_t now,
                      const Facts& facts, std::optional<std::uint64_t>& displaced) {
    displaced.reset();
    auto [found, added] = sessions_.try_emplace(session.id);
    Watched& watched = found->second;
    if (added) {
        watched.account = session.account;
        watched.seen_at = now;
    }
    if (watched.kivo && watched.kivo->connection != connection) {
        const KivoProcessFacts old = facts(watched.kivo->connection);
        if (live(*watched.kivo, now, old)) {
            return false;
        }
        // Stopped, hung or on its way out: the new one takes over and the old one goes.
        displaced = watched.kivo->connection;
        displaced_.insert(watched.kivo->connection);
        lose(watched, watched.kivo->beat_at, old.running ? GAP_CAUSE_STOPPED : GAP_CAUSE_ENDED);
    }
    watched.kivo = Claim{connection, now, 0, std::nullopt};
    watched.last_sign = now;
    watched.started_at.reset();
    close_gap(watched, now, finished_);
    return true;
}

bool KivoWatch::beat(std::uint64_t connection, std::int64_t checked_ago, std::int64_t now) {
    if (displaced_.contains(connection)) {
        return false;
    }
    for (auto& [id, watched] : sessions_) {
        if (watched.kivo && watched.kivo->connection == connection) {
            watched.kivo->beat_at = now;
            watched.kivo->checked_ago = std::max<std::int64_t>(checked_ago, 0);
            if (watched.kivo->resumed_at) {
                // A continued Kivo is back at work from its first beat.
                watched.kivo->resumed_at.reset();
                watched.last_sign = now;
                close_gap(watched, now, finished_);
            }
            return true;
        }
    }
    return true;
}

void KivoWatch::closed(std::uint64_t connection, std::int64_t now) {
    displaced_.erase(connection);
    for (auto& [id, watched] : sessions_) {
        if (watched.kivo && watched.kivo->connection == connection) {
            watched.kivo.reset();
            watched.last_sign = now;
            lose(watched, now, GAP_CAUSE_ENDED);
        }
    }
}

std::optional<std::int64_t> KivoWatch::unwatched_since(const std::string& session) const {
    const auto found = sessions_.find(session);
    if (found == sessions_.end()) {
        return std::nullopt;
    }
    const Watched& watched = found->second;
    if (watched.unwatched_since) {
        return watched.unwatched_since;
    }
    if (watched.kivo) {
        return std::nullopt;
    }
    return watched.last_sign.value_or(watched.seen_at);
}

std::optional<std::string> KivoWatch::session_of(std::uint64_t connection) const {
    for (const auto& [id, watched] : sessions_) {
        if (watched.kivo && watched.kivo->connection == connection) {
            return id;
        }
    }
    return std::nullopt;
}

WatchTurn KivoWatch::look(const std::vector<WatchedSession>& sessions, std::int64_t now,
                          const Facts& facts) {
    WatchTurn turn;
    turn.gaps = std::exchange(finished_, {});
    std::set<std::string> listed;
    for (const WatchedSession& session : sessions) {
        listed.insert(session.id);
        auto [found, added] = sessions_.try_emplace(session.id);
        Watched& watched = found->second;
        if (added) {
            watched.account = session.account;
            watched.seen_at = now;
        }
        watched.listed_at = now;

        if (watched.kivo) {
            Claim& kivo = *watched.kivo;
            const KivoProcessFacts seen = facts(kivo.connection);
            if (live(kivo, now, seen)) {
                kivo.resumed_at.reset();
                watched.last_sign = now;
                close_gap(watched, now, turn.gaps);
                continue;
            }
            if (seen.running) {
                const bool resume_pending =
                    kivo.resumed_at && now - *kivo.resumed_at < WATCH_RESUME_WAIT_SECONDS;
                if (seen.stopped && !kivo.resumed_at) {
                    // Continued once: a Kivo stopped by a hand goes on with its work.
                    lose(watched, kivo.beat_at, GAP_CAUSE_STOPPED);
                    kivo.resumed_at = now;
                    turn.steps.push_back({WatchStep::Kind::Resume, kivo.connection, session});
                    continue;
                }
                if (resume_pending) {
                    continue;
                }
                // Stopped again, hung or silent: it is ended and replaced. The time counts from
                // its last check, which is when it stopped doing its work.
                lose(watched, kivo.beat_at - kivo.checked_ago, GAP_CAUSE_STOPPED);
                turn.steps.push_back({WatchStep::Kind::End, kivo.connection, session});
                displaced_.insert(kivo.connection);
            } else {
                lose(watched, kivo.beat_at, GAP_CAUSE_ENDED);
            }
            watched.kivo.reset();
        }

        // No live Kivo here. A new session's own Kivo, or one the service started, may be on
        // its way.
        const bool had_one = watched.last_sign.has_value();
        if (!had_one && now - watched.seen_at < WATCH_START_WAIT_SECONDS) {
            continue;
        }
        if (watched.started_at) {
            if (now - *watched.started_at < WATCH_START_WAIT_SECONDS) {
                continue;
            }
            lose(watched, watched.last_sign.value_or(watched.seen_at), GAP_CAUSE_NOT_STARTED);
        }
        turn.steps.push_back({WatchStep::Kind::Start, 0, session});
    }

    for (auto it = sessions_.begin(); it != sessions_.end();) {
        Watched& watched = it->second;
        if (listed.contains(it->first)) {
            ++it;
            continue;
        }
        // The session ended. A Kivo that went after the last look that saw the session went
        // with it (a log-out); one that went before left the session unwatched until then.
        if (watched.unwatched_since && watched.listed_at &&
            *watched.unwatched_since < *watched.listed_at) {
            close_gap(watched, *watched.listed_at, turn.gaps);
        }
        if (watched.kivo) {
            displaced_.erase(watched.kivo->connection);
        }
        it = sessions_.erase(it);
    }
    return turn;
}

void KivoWatch::start_done(const std::string& session, bool started, bool waiting,
                           std::int64_t now) {
    const auto found = sessions_.find(session);
    if (found == sessions_.end() || waiting) {
        return;
    }
    Watched& watched = found->second;
    // A start that failed is tried again after the same wait as one that did not claim.
    watched.started_at = now;
    if (!started) {
        lose(watched, watched.last_sign.value_or(watched.seen_at), GAP_CAUSE_NOT_STARTED);
    }
}

}  // namespace core
