/*
 * Asks logind for the session of the calling process and, when that gives none, for the user's
 * display session; the string it hands back is freed here on each path.
 */
#include "platform/linux/login_session.h"

#include <systemd/sd-login.h>
#include <unistd.h>

#include <cstdlib>

namespace platform {

std::optional<std::string> logind_session_of_this_process() {
    char* session = nullptr;
    if (sd_pid_get_session(0, &session) < 0 || session == nullptr) {
        std::free(session);
        session = nullptr;
        if (sd_uid_get_display(::getuid(), &session) < 0 || session == nullptr) {
            std::free(session);
            return std::nullopt;
        }
    }
    std::string id(session);
    std::free(session);
    return id;
}

}  // namespace platform
