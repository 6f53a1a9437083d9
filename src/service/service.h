// The system service's heart, the same on every system: its store and the channel's
// conversations. The system's own start-up (a systemd unit, the service control manager) lives
// in main_linux.cpp and main_windows.cpp.
#pragma once

#include <atomic>
#include <iosfwd>
#include <string>

#include "core/service/service_protocol.h"
#include "core/service/service_state.h"
#include "platform/service_channel.h"

namespace service {

class Service : public platform::ChannelHandler {
public:
    explicit Service(std::ostream& log);

    // Makes sure the store is the system's own (a folder that is not is set aside and made
    // afresh) and reads the state kept there. False with `error` when there is no store.
    bool open_store(std::string& error);

    // Serves the channel until stop() is called; `listening` once callers may connect.
    bool serve(const std::function<void()>& listening, std::string& error);

    // Asks serve() to return, from any thread or a signal handler.
    void stop() { stop_ = true; }

    std::optional<std::uint64_t> opened(const platform::ChannelPeer& peer,
                                        platform::ChannelReply& refusal) override;
    platform::ChannelReply received(std::uint64_t connection, std::string_view bytes) override;
    std::vector<std::pair<std::uint64_t, platform::ChannelReply>> overdue() override;
    void closed(std::uint64_t connection) override;
    bool stopping() override { return stop_; }

private:
    bool save_state(std::string& error);

    std::ostream& log_;
    core::ServiceState state_;
    core::ServiceStateFacts facts_{state_};
    core::ServiceConnections connections_{facts_};
    std::atomic<bool> stop_{false};
};

}  // namespace service
