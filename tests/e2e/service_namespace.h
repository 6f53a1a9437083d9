// What the tests of the real system service share: a mount namespace of the test process's own,
// in which empty file systems stand over /var/lib and /run (the service makes its store and
// socket there, and the machine's own are never touched), and a raw connection to the service
// as root or as another user.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include <sys/stat.h>

#include <nlohmann/json.hpp>

namespace service_e2e {

inline constexpr const char* SOCKET = "/run/ormelin/service.sock";
inline constexpr const char* STORE = "/var/lib/ormelin";
inline constexpr const char* COPIES = "/var/lib/ormelin-accounts";
inline const QString kLibFaketime = QStringLiteral("/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1");

inline std::string enter_private_namespace() {
    static const std::string why = []() -> std::string {
        if (::geteuid() != 0) {
            return "the service runs as root (./scripts/test.sh runs as root)";
        }
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return "no mount namespace of our own";
        }
        return {};
    }();
    return why;
}

// The first of `tools` that is not installed, or empty when all are.
inline std::string missing_tool(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty()) {
            return tool;
        }
    }
    return {};
}

// Empty file systems over /var/lib and /run (in the test's own namespace), and the folder where
// Xvfb keeps its compiled keymaps.
inline ::testing::AssertionResult cover_var_lib_and_run() {
    for (const char* folder : {"/var/lib", "/run"}) {
        if (::mount("none", folder, "tmpfs", 0, "mode=0755") != 0) {
            return ::testing::AssertionFailure() << "no file system of our own over " << folder;
        }
    }
    return QDir().mkpath("/var/lib/xkb") ? ::testing::AssertionSuccess()
                                         : ::testing::AssertionFailure() << "no /var/lib/xkb";
}

// Copies of `programs` in `folder`, both open to every user, so that another user may run them
// and the service finds Kivo beside itself.
inline ::testing::AssertionResult copy_programs(const QString& folder, const QStringList& programs) {
    if (::chmod(folder.toUtf8().constData(), 0755) != 0) {
        return ::testing::AssertionFailure() << "cannot open " << folder.toStdString();
    }
    for (const QString& program : programs) {
        const QString copy = QDir(folder).filePath(QFileInfo(program).fileName());
        if (!QFile::copy(program, copy) || ::chmod(copy.toUtf8().constData(), 0755) != 0) {
            return ::testing::AssertionFailure() << "cannot copy " << program.toStdString();
        }
    }
    return ::testing::AssertionSuccess();
}

// The environment of a service whose clocks run `speed` times fast (libfaketime, preloaded ahead
// of everything, which a sanitizer build must accept).
inline QProcessEnvironment faster_clocks(int speed) {
    QProcessEnvironment env;
    env.insert("LD_PRELOAD", kLibFaketime);
    env.insert("FAKETIME", QString("+0 x%1").arg(speed));
    env.insert("ASAN_OPTIONS", qEnvironmentVariable("ASAN_OPTIONS") + ":verify_asan_link_order=0");
    return env;
}

// Starts the service at `program`, with `with` added to the test's environment, and waits until
// it listens; what it said meanwhile is added to `said`.
inline ::testing::AssertionResult start_service_process(QProcess& service, const QString& program,
                                                        const QProcessEnvironment& with,
                                                        QString& said) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(with);
    service.setProcessEnvironment(env);
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(program, {});
    if (!service.waitForStarted(5000)) {
        return ::testing::AssertionFailure() << program.toStdString() << " did not start";
    }
    for (int i = 0; i < 200; ++i) {
        service.waitForReadyRead(50);
        said += QString::fromUtf8(service.readAll());
        if (said.contains("listening") || service.state() != QProcess::Running) {
            break;
        }
    }
    if (service.state() != QProcess::Running || !said.contains("listening")) {
        return ::testing::AssertionFailure() << "the service does not listen: " << said.toStdString();
    }
    return ::testing::AssertionSuccess();
}

// Starts `command` as the user setpriv's `as` names, in a process group of its own, kept in
// `owned`.
inline QProcess* start_as(std::vector<std::unique_ptr<QProcess>>& owned, const QStringList& as,
                          const QStringList& command, const QProcessEnvironment& env) {
    QProcess* process = owned.emplace_back(std::make_unique<QProcess>()).get();
    process->setProcessEnvironment(env);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->start("setpriv", as + command);
    EXPECT_TRUE(process->waitForStarted(10000));
    return process;
}

// A connection to the service, speaking raw bytes: as root, or as the user `as` (the kernel
// names a caller by who it was when it connected).
class RawCaller {
public:
    explicit RawCaller(uid_t as = 0) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, SOCKET);
        if (as != 0 && (::setegid(as) != 0 || ::seteuid(as) != 0)) {
            return;
        }
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        if (as != 0 && (::seteuid(0) != 0 || ::setegid(0) != 0)) {
            std::abort();
        }
    }
    ~RawCaller() { ::close(fd_); }
    bool connected() const { return connected_; }
    void send(const std::string& bytes) {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // The next answer line, or "" when none came within `ms`; "<closed>" once the service
    // closed the connection and nothing more is to read.
    // Sends what the socket takes at once, for a caller that never reads.
    void send_what_fits(const std::string& bytes) {
        (void)::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }
    std::string line(int ms = 10000) {
        while (read_.find('\n') == std::string::npos) {
            pollfd watched{fd_, POLLIN, 0};
            if (::poll(&watched, 1, ms) <= 0) {
                return "";
            }
            char buffer[4096];
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0) {
                return read_.empty() ? "<closed>" : std::exchange(read_, {});
            }
            read_.append(buffer, static_cast<std::size_t>(got));
        }
        const std::size_t end = read_.find('\n');
        std::string line = read_.substr(0, end);
        read_.erase(0, end + 1);
        return line;
    }
    // Sends one request and reads its answer.
    nlohmann::json ask(const nlohmann::json& request) {
        send(request.dump() + "\n");
        const std::string said = line();
        const auto answer = nlohmann::json::parse(said, nullptr, false);
        return answer.is_object() ? answer : nlohmann::json{{"unreadable", said}};
    }
    std::string error_of_next_line(int ms = 10000) {
        const std::string said = line(ms);
        const auto answer = nlohmann::json::parse(said, nullptr, false);
        return answer.is_object() && answer.contains("error") ? answer["error"].get<std::string>()
                                                              : "(" + said + ")";
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    std::string read_;
};

}  // namespace service_e2e
