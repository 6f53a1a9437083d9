// ormelin-service: the system service, run as root by the unit ormelin.service. It keeps what a
// protected account's rules need where no user can write (/var/lib/ormelin) and answers the
// programs of every session on /run/ormelin/service.sock. It reads no arguments and opens no path
// in a user's home.
#include <signal.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <iostream>

#include "service/service.h"

namespace {

service::Service* running = nullptr;

void stop_on_signal(int) {
    if (running != nullptr) {
        running->stop();
    }
}

}  // namespace

int main() {
    if (::geteuid() != 0) {
        std::cerr << "ormelin-service: runs as root, started by the system's unit ormelin.service"
                  << std::endl;
        return 1;
    }
    ::umask(077);
    service::Service service(std::cout);
    running = &service;
    struct sigaction on_stop {};
    on_stop.sa_handler = stop_on_signal;
    ::sigaction(SIGTERM, &on_stop, nullptr);
    ::sigaction(SIGINT, &on_stop, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    std::string error;
    if (!service.open_store(error)) {
        std::cerr << "ormelin-service: " << error << std::endl;
        return 1;
    }
    const bool served = service.serve(
        [] {
            std::cout << "ormelin-service: listening on /run/ormelin/service.sock" << std::endl;
            ::sd_notify(0, "READY=1");
        },
        error);
    if (!served) {
        std::cerr << "ormelin-service: " << error << std::endl;
        return 1;
    }
    return 0;
}
