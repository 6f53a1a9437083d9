#include <sys/prctl.h>

#include <cerrno>
#include <cstring>

#include "platform/process_guard.h"

namespace platform {

bool guard_own_process(std::string& error) {
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        error = std::string("prctl(PR_SET_DUMPABLE): ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace platform
