// Talks to the installed service as a program of the user's session does: connects to the pipe,
// tells whether the pipe belongs to the system, and prints the service's answer to "whoami", or
// to the request line given as its one argument.
#include <iostream>
#include <string>

#include "platform/service_channel.h"

int main(int argc, char** argv) {
    std::string error;
    const auto client = platform::connect_to_service(error);
    if (!client) {
        std::cout << "no service: " << error << std::endl;
        return 2;
    }
    std::cout << (client->server_is_privileged() ? "privileged" : "not privileged") << std::endl;
    const std::string request = argc > 1 ? argv[1] : R"({"version": 1, "op": "whoami"})";
    const auto answer = client->exchange(request, 10000, error);
    if (!answer) {
        std::cout << "no answer: " << error << std::endl;
        return 3;
    }
    std::cout << *answer << std::endl;
    return 0;
}
