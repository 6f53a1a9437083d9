// Whether an X server answers at a DISPLAY value: a listening socket of the test's own stands in
// for the server (Linux only; Windows has no such question).
#ifndef _WIN32
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/x_display.h"

namespace {

// Listens where an X server of display `number` would, in the abstract namespace (as Xorg and
// Xvfb do besides the file, which needs /tmp/.X11-unix to be writable).
class FakeXServer {
public:
    explicit FakeXServer(int number) {
        const std::string name = "/tmp/.X11-unix/X" + std::to_string(number);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + 1, name.data(), name.size());
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const auto length =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        listening_ = fd_ >= 0 &&
                     ::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
                     ::listen(fd_, 4) == 0;
    }
    ~FakeXServer() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FakeXServer(const FakeXServer&) = delete;
    FakeXServer& operator=(const FakeXServer&) = delete;
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

TEST(XServerReachable, OnlyALocalDisplayWhoseServerAnswers) {
    // Display numbers far above what a desktop uses.
    const FakeXServer server(47011);
    ASSERT_TRUE(server.listening());
    const struct {
        const char* display;
        bool reachable;
    } cases[] = {
        {":47011", true},
        {":47011.0", true},
        {"unix:47011", true},
        {":47012", false},
        {"", false},
        {":", false},
        {":47011x", false},
        {"localhost:47011", false},
        {"host.example:0", false},
        {":4701100000", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::x_server_reachable(c.display), c.reachable) << c.display;
    }
}

}  // namespace
#endif
