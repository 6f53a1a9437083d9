// A stand-in for Kivo where the tests need one without its windows: it claims its session from
// the service as Kivo does, says how the claim went, and beats until the service gives the session
// to another Kivo. Installed under Kivo's own file name beside the service, it is what the service
// takes for Kivo. With --no-checks it beats but never checks, as a Kivo whose window is held up.
// A first argument "lock" or "name" claims as a Kivo whose lock file or name was held.
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "core/service/kivo_beat.h"

int main(int argc, char** argv) {
    std::string kept_out;
    bool checks = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-checks") == 0) {
            checks = false;
        } else {
            kept_out = argv[i];
        }
    }
    core::KivoBeat beat;
    const core::SessionClaim claim = beat.claim(kept_out);
    const char* said = claim == core::SessionClaim::One            ? "one"
                       : claim == core::SessionClaim::Other        ? "other"
                       : claim == core::SessionClaim::NotProtected ? "not protected"
                                                                   : "unanswered";
    std::cout << "claim: " << said << std::endl;
    if (claim == core::SessionClaim::Other) {
        return 0;
    }
    beat.start();
    while (!beat.superseded()) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (checks) {
            beat.checked();
        }
    }
    std::cout << "superseded" << std::endl;
    return 0;
}
