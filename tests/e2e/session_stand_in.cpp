// Stands for Kivo where the service starts it in a session: writes how it was started (its ids,
// groups, session, folder, open files and environment) to stand-in.txt in its home, then waits
// to be ended, so that the test can look at it while it runs.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

std::string link_target(const std::string& link) {
    char target[PATH_MAX];
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : "?";
}

}  // namespace

int main() {
    std::string report;
    const auto line = [&report](const std::string& key, const std::string& value) {
        report += key + "=" + value + "\n";
    };
    line("pid", std::to_string(::getpid()));
    line("uid", std::to_string(::getuid()) + "," + std::to_string(::geteuid()));
    line("gid", std::to_string(::getgid()) + "," + std::to_string(::getegid()));
    std::vector<gid_t> groups(NGROUPS_MAX);
    groups.resize(static_cast<size_t>(std::max(0, ::getgroups(NGROUPS_MAX, groups.data()))));
    std::sort(groups.begin(), groups.end());
    std::string group_list;
    for (const gid_t group : groups) {
        group_list += (group_list.empty() ? "" : ",") + std::to_string(group);
    }
    line("groups", group_list);
    line("session_leader", ::getsid(0) == ::getpid() ? "yes" : "no");
    line("regains_root", ::setuid(0) == 0 ? "yes" : "no");
    char folder[PATH_MAX];
    line("folder", ::getcwd(folder, sizeof folder) != nullptr ? folder : "?");

    std::vector<int> open_fds;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd != ::dirfd(fds)) {
                open_fds.push_back(fd);
            }
        }
        ::closedir(fds);
    }
    std::sort(open_fds.begin(), open_fds.end());
    std::string fd_list;
    for (const int fd : open_fds) {
        fd_list += (fd_list.empty() ? "" : ",") + std::to_string(fd) + ":" +
                   link_target("/proc/self/fd/" + std::to_string(fd));
    }
    line("fds", fd_list);
    for (char** variable = environ; *variable != nullptr; ++variable) {
        line("env", *variable);
    }

    const char* home = std::getenv("HOME");
    if (home == nullptr) {
        return 1;
    }
    const std::string file = std::string(home) + "/stand-in.txt";
    if (FILE* out = std::fopen((file + ".tmp").c_str(), "w")) {
        std::fputs(report.c_str(), out);
        std::fclose(out);
        std::rename((file + ".tmp").c_str(), file.c_str());
    }
    ::sleep(120);
    return 0;
}
