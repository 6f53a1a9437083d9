// A program of the user's session as the tests need it: connects to the service the way Kivo
// and Ormelin do, says whether the server is the system's own, then sends each argument as a
// request line and prints each answer on a line of its own. Exit code 2 when the service does
// not answer.
#include <iostream>

#include "platform/service_channel.h"

int main(int argc, char** argv) {
    std::string error;
    const std::unique_ptr<platform::ChannelClient> client = platform::connect_to_service(error);
    if (!client) {
        std::cout << "no service: " << error << std::endl;
        return 2;
    }
    std::cout << "privileged: " << (client->server_is_privileged() ? "yes" : "no") << std::endl;
    for (int i = 1; i < argc; ++i) {
        const std::optional<std::string> answer = client->exchange(argv[i], 10000, error);
        if (!answer) {
            std::cout << "no answer: " << error << std::endl;
            return 2;
        }
        std::cout << *answer << std::endl;
    }
    return 0;
}
