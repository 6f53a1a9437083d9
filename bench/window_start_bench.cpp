// Start-up time of windowed programs as a user sees it: from the moment the program is started
// until the X server holds a mapped, viewable window with the program's title. Each program runs
// many times, killed as soon as its window is there; the programs take turns, so a machine that
// gets busier during the measurement slows all of them alike and their ratio stays fair.
//
// Usage: window_start_bench [--runs N] [--timeout-ms MS]
//            TITLE PROGRAM [ARG...] [-- TITLE PROGRAM [ARG...]]...
// The first program is the baseline; every other one is also reported as a ratio to it. The
// programs inherit the environment (DISPLAY, data folders) of this one.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Program {
    std::string title;
    std::vector<std::string> command;
    std::vector<double> milliseconds;
};

struct Options {
    int runs = 15;
    int timeout_ms = 20000;
    std::vector<Program> programs;
};

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--runs" && i + 1 < argc) {
            options.runs = std::atoi(argv[++i]);
        } else if (argument == "--timeout-ms" && i + 1 < argc) {
            options.timeout_ms = std::atoi(argv[++i]);
        } else {
            break;
        }
    }
    Program current;
    for (; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            options.programs.push_back(current);
            current = Program{};
        } else if (current.title.empty()) {
            current.title = argument;
        } else {
            current.command.push_back(argument);
        }
    }
    options.programs.push_back(current);
    for (const Program& program : options.programs) {
        if (program.title.empty() || program.command.empty()) {
            return std::nullopt;
        }
    }
    if (options.runs < 1 || options.timeout_ms < 1) {
        return std::nullopt;
    }
    return options;
}

// Windows of the killed programs vanish while we look at them; Xlib's default handler would end
// this program on the first such BadWindow.
int ignore_x_errors(::Display*, XErrorEvent*) {
    return 0;
}

class WindowWatch {
public:
    WindowWatch() : display_(XOpenDisplay(nullptr)) {
        if (display_ != nullptr) {
            XSetErrorHandler(ignore_x_errors);
            root_ = DefaultRootWindow(display_);
            net_wm_name_ = XInternAtom(display_, "_NET_WM_NAME", False);
            utf8_string_ = XInternAtom(display_, "UTF8_STRING", False);
            // Every window mapped on the screen, whether directly under the root (no window
            // manager, as under Xvfb) or inside a manager's frame, reaches us as MapNotify.
            XSelectInput(display_, root_, SubstructureNotifyMask);
            XSync(display_, False);
        }
    }
    ~WindowWatch() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool open() const { return display_ != nullptr; }
    int fd() const { return ConnectionNumber(display_); }

    // Forgets what happened before a run starts.
    void drain() {
        XSync(display_, False);
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
        }
    }

    // Handles the events that arrived; true once a viewable window has `title`.
    bool title_shown(const std::string& title) {
        bool found = false;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            Window candidate = None;
            if (event.type == MapNotify) {
                candidate = event.xmap.window;
                // A title set after the window was mapped comes as a property change.
                XSelectInput(display_, candidate, PropertyChangeMask);
            } else if (event.type == PropertyNotify && (event.xproperty.atom == net_wm_name_ ||
                                                        event.xproperty.atom == XA_WM_NAME)) {
                candidate = event.xproperty.window;
            }
            if (candidate != None && !found) {
                found = viewable_with_title(candidate, title, 0);
            }
        }
        return found;
    }

private:
    std::optional<std::string> utf8_property(Window window, Atom property, Atom type) const {
        Atom actual_type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, window, property, 0, 4096, False, type, &actual_type,
                               &format, &count, &remaining, &data) != Success) {
            return std::nullopt;
        }
        std::optional<std::string> text;
        if (data != nullptr && actual_type == type && format == 8) {
            text = std::string(reinterpret_cast<const char*>(data), count);
        }
        if (data != nullptr) {
            XFree(data);
        }
        return text;
    }

    bool viewable_with_title(Window window, const std::string& title, int depth) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window, &attributes) == 0 ||
            attributes.map_state != IsViewable) {
            return false;
        }
        std::optional<std::string> name = utf8_property(window, net_wm_name_, utf8_string_);
        if (!name) {
            name = utf8_property(window, XA_WM_NAME, XA_STRING);
        }
        if (name && *name == title) {
            return true;
        }
        // Under a window manager the program's window sits inside the frame that was mapped.
        if (depth < 2) {
            Window root_return = None;
            Window parent = None;
            Window* children = nullptr;
            unsigned int count = 0;
            if (XQueryTree(display_, window, &root_return, &parent, &children, &count) != 0) {
                bool found = false;
                for (unsigned int i = 0; i < count && !found; ++i) {
                    found = viewable_with_title(children[i], title, depth + 1);
                }
                if (children != nullptr) {
                    XFree(children);
                }
                return found;
            }
        }
        return false;
    }

    ::Display* display_;
    Window root_ = None;
    Atom net_wm_name_ = None;
    Atom utf8_string_ = None;
};

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

struct RunResult {
    std::optional<double> milliseconds;
    std::string failure;
};

// Starts the program, waits for its window, kills it.
RunResult run_once(WindowWatch& watch, const Program& program, int timeout_ms) {
    char output_path[] = "/tmp/window-start-bench-XXXXXX";
    const int output_fd = mkstemp(output_path);
    if (output_fd < 0) {
        return {std::nullopt, "no temporary file for the program's output"};
    }
    close(output_fd);

    std::vector<char*> argv;
    for (const std::string& part : program.command) {
        argv.push_back(const_cast<char*>(part.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output_path, O_WRONLY | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);

    watch.drain();
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        unlink(output_path);
        return {std::nullopt, "cannot start " + program.command[0] + ": " + std::strerror(spawned)};
    }

    RunResult result;
    const Clock::time_point deadline = start + std::chrono::milliseconds(timeout_ms);
    while (true) {
        if (watch.title_shown(program.title)) {
            result.milliseconds =
                std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            break;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = 0;
            result.failure =
                "ended before its window appeared; its output: " + read_file(output_path);
            break;
        }
        if (Clock::now() > deadline) {
            result.failure = "no window titled \"" + program.title + "\" within " +
                             std::to_string(timeout_ms) + " ms";
            break;
        }
        // Woken at once by the X server's events; the short time-out only notices an early end.
        pollfd x_events{watch.fd(), POLLIN, 0};
        poll(&x_events, 1, 5);
    }
    if (pid != 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    unlink(output_path);
    return result;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<Options> options = parse(argc, argv);
    if (!options) {
        std::cerr << "usage: window_start_bench [--runs N] [--timeout-ms MS] TITLE PROGRAM "
                     "[ARG...] [-- TITLE PROGRAM [ARG...]]...\n";
        return 2;
    }
    WindowWatch watch;
    if (!watch.open()) {
        std::cerr << "window_start_bench: cannot open the X display (DISPLAY is \""
                  << (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "") << "\")\n";
        return 1;
    }

    // One unmeasured run each first: the first start after a build pays for reading the
    // program and its libraries from disk, which no later start does.
    for (int run = -1; run < options->runs; ++run) {
        for (Program& program : options->programs) {
            const RunResult result = run_once(watch, program, options->timeout_ms);
            if (!result.milliseconds) {
                std::cerr << program.command[0] << ": " << result.failure << "\n";
                return 1;
            }
            if (run >= 0) {
                program.milliseconds.push_back(*result.milliseconds);
            }
            // The X server and the kernel tidy up after the killed program before the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        }
    }

    const double baseline = median(options->programs.front().milliseconds);
    for (const Program& program : options->programs) {
        const double middle = median(program.milliseconds);
        const double fastest =
            *std::min_element(program.milliseconds.begin(), program.milliseconds.end());
        std::printf("%s (\"%s\"): median %.1f ms, min %.1f ms over %d runs",
                    program.command[0].c_str(), program.title.c_str(), middle, fastest,
                    options->runs);
        if (&program != &options->programs.front()) {
            std::printf(", %.2f x the first program", middle / baseline);
        }
        std::printf("\n");
    }
    return 0;
}
