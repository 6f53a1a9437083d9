// ormelin-protect (OrmelinProtect.exe): the administrator's confirmation that an account is to be
// protected or no longer protected. Ormelin first proposes the act to the service, with the
// settings, the holidays and the new password, and starts this helper elevated with the
// proposal's id alone; the helper names the account and the id, and the service does the rest.
// It opens no file: an administrator reading the child's folder would follow whatever the child
// planted there.
//
// Usage: ormelin-protect protect|unprotect <id>             (Linux, under pkexec)
//        OrmelinProtect.exe protect|unprotect <id> <SID>    (Windows, through UAC)
// Exit: 0 done; 1 the service refused; 2 wrong use or no account; 3 no service answered.
#include <iostream>
#include <optional>
#include <string>

#include "core/service/service_session.h"
#include "protect_helper/target_account.h"

namespace {

constexpr int REFUSED = 1;
constexpr int WRONG_USE = 2;
constexpr int UNREACHABLE = 3;

int usage() {
#ifdef _WIN32
    std::cerr << "usage: OrmelinProtect protect|unprotect <request id> <SID>" << std::endl;
#else
    std::cerr << "usage: pkexec ormelin-protect protect|unprotect <request id>" << std::endl;
#endif
    return WRONG_USE;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    constexpr int ARGUMENTS = 4;
#else
    constexpr int ARGUMENTS = 3;
#endif
    if (argc != ARGUMENTS) {
        return usage();
    }
    const std::string act = argv[1];
    if (act != "protect" && act != "unprotect") {
        return usage();
    }
    const std::optional<std::string> named =
        argc > 3 ? std::optional<std::string>(argv[3]) : std::nullopt;
    std::string error;
    const std::optional<std::string> account = protect_helper::target_account(named, error);
    if (!account) {
        std::cerr << "ormelin-protect: " << error << std::endl;
        return WRONG_USE;
    }
    core::ServiceSession session;
    const core::ServiceAnswer answer =
        session.ask({{"op", act}, {"account", *account}, {"request", argv[2]}});
    if (!answer.ok) {
        std::cerr << "ormelin-protect: " << answer.error << ": " << answer.message << std::endl;
        return answer.error == core::SERVICE_UNREACHABLE ? UNREACHABLE : REFUSED;
    }
    std::cout << "ormelin-protect: " << *account
              << (act == "protect" ? " is protected" : " is no longer protected") << std::endl;
    return 0;
}
