#include "service/service.h"

#include <ostream>

#include "platform/clocks.h"
#include "platform/service_store.h"

namespace service {

std::int64_t monotonic_seconds() {
    return platform::read_system_clocks().monotonic_microseconds / 1'000'000;
}

namespace {

platform::ChannelReply as_channel(const core::ServiceReply& reply) {
    return {reply.bytes, reply.close};
}

}  // namespace

Service::Service(std::ostream& log) : log_(log) {}

bool Service::open_store(std::string& error) {
    const platform::Path folder = platform::service_store_folder();
    const platform::StoreFolderCheck store =
        platform::prepare_store_folder(folder, platform::StoreFolderAccess::Private);
    if (!store.ok) {
        error = "the store " + platform::path_to_utf8(folder) + " cannot be made: " + store.error;
        return false;
    }
    if (store.set_aside) {
        log_ << "ormelin-service: " << platform::path_to_utf8(folder)
             << " was not the system's own and was set aside as "
             << platform::path_to_utf8(*store.set_aside) << std::endl;
    }
    if (const std::optional<platform::Path> copies = platform::service_copies_folder()) {
        const platform::StoreFolderCheck checked =
            platform::prepare_store_folder(*copies, platform::StoreFolderAccess::Traversable);
        if (!checked.ok) {
            error = "the folder " + platform::path_to_utf8(*copies) +
                    " cannot be made: " + checked.error;
            return false;
        }
        if (checked.set_aside) {
            log_ << "ormelin-service: " << platform::path_to_utf8(*copies)
                 << " was not the system's own and was set aside as "
                 << platform::path_to_utf8(*checked.set_aside) << std::endl;
        }
    }

    const platform::Path file = folder / core::SERVICE_STATE_FILE;
    std::string read_error;
    const std::optional<std::string> text = platform::read_store_file(file, read_error);
    if (!text) {
        if (!read_error.empty()) {
            error = "the state " + platform::path_to_utf8(file) + " cannot be read: " + read_error;
            return false;
        }
        // A new store: its state is written at once, as every change of it is. The service gets
        // no notice when the system stops it (Wine sends none at all).
        return save_state(error);
    }
    if (!core::parse_service_state(*text, state_)) {
        // The file is the service's own and no user can write it: a damaged one is a fault of
        // the disk or of a hand, and no account is taken for unprotected because of it.
        error = "the state " + platform::path_to_utf8(file) + " is damaged";
        return false;
    }
    // The copies tell today's usage and the permission in force: they are made afresh at each
    // start, so that one written before a stop or a change of day stays no longer than that.
    for (const std::string& account : state_.protected_accounts) {
        write_copy(account);
    }
    return true;
}

bool Service::save_state(std::string& error) {
    const platform::Path file = platform::service_store_folder() / core::SERVICE_STATE_FILE;
    if (!platform::write_store_file(file, core::service_state_text(state_), error)) {
        error = "the state " + platform::path_to_utf8(file) + " cannot be written: " + error;
        return false;
    }
    return true;
}

bool Service::serve(const std::function<void()>& listening, std::string& error) {
    return platform::serve_channel(*this, listening, error);
}

std::optional<std::uint64_t> Service::opened(const platform::ChannelPeer& peer,
                                             platform::ChannelReply& refusal) {
    core::ServiceReply said;
    const std::optional<std::uint64_t> connection =
        connections_.open({peer.account, peer.name, peer.administrator}, monotonic_seconds(), said);
    if (!connection) {
        refusal = as_channel(said);
    } else {
        hold_caller(*connection, peer.process);
    }
    return connection;
}

platform::ChannelReply Service::received(std::uint64_t connection, std::string_view bytes) {
    return as_channel(connections_.receive(connection, bytes, monotonic_seconds()));
}

std::vector<std::pair<std::uint64_t, platform::ChannelReply>> Service::overdue() {
    keep_watch();
    std::vector<std::pair<std::uint64_t, platform::ChannelReply>> late;
    for (const auto& [connection, reply] : connections_.overdue(monotonic_seconds())) {
        late.emplace_back(connection, as_channel(reply));
    }
    return late;
}

void Service::closed(std::uint64_t connection) {
    connections_.close(connection);
    watchers_.erase(connection);
    // A session's Kivo that went away is looked after at once.
    look_soon_ = look_soon_ || watch_.session_of(connection).has_value();
    watch_.closed(connection, monotonic_seconds());
    processes_.erase(connection);
    // A token is good on its own connection only.
    tokens_.connection_closed(connection);
}

}  // namespace service
