// The operating-system services both programs use, behind one interface. The Windows backend
// talks to Win32; the Linux backend provides the freedesktop counterpart of each service.
// Production code receives the real backend; tests receive a fake.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

using Path = std::filesystem::path;

// Paths cross the interface as std::filesystem::path; texts are UTF-8 everywhere.
Path path_from_utf8(std::string_view utf8);
std::string path_to_utf8(const Path& path);

// Something the process holds for its whole life: the single-instance byte lock or the named
// mutex. Destroying it gives the resource back.
class Hold {
public:
    virtual ~Hold() = default;
    // Gives up ownership of a mutex while keeping it open, so the name stays taken until the
    // process ends. Nothing for other holds.
    virtual void release_ownership() {}
};

enum class LockOutcome {
    Acquired,     // this process holds byte 0 of the file
    HeldByOther,  // another process holds it
    OpenFailed,   // the file could not be opened or created
};

struct FileLockResult {
    LockOutcome outcome = LockOutcome::OpenFailed;
    std::unique_ptr<Hold> hold;  // set when Acquired
    std::string error;           // set when OpenFailed
};

// Whether a named mutex exists, as another process sees it from outside.
enum class NamedMutexState {
    Absent,   // no process holds a mutex of that name
    Present,  // some process holds it
    Unknown,  // the system could not tell
};

struct NamedMutexResult {
    std::unique_ptr<Hold> hold;   // the open mutex; empty only when it could not be created
    bool already_exists = false;  // another process created it first (Windows error 183)
    std::string error;
};

// The first copy of a program listens here; a second copy that finds the first running rings
// before it ends, so the first can bring its window forward. Only rings from the same user count.
class Doorbell {
public:
    virtual ~Doorbell() = default;
    // What an event loop watches: a file descriptor that turns readable (Linux) or an event
    // handle that is signalled (Windows).
    virtual intptr_t native_handle() const = 0;
    // Takes every ring that has arrived; true when at least one came from this user.
    virtual bool take_rings() = 0;
};

class Platform {
public:
    virtual ~Platform() = default;

    // The variable's value, or nothing when it is not set. An empty value is returned as "".
    virtual std::optional<std::string> environment_variable(std::string_view name) const = 0;

    // %LOCALAPPDATA% and %APPDATA%. On Linux the variable wins when set and not empty; otherwise
    // $XDG_DATA_HOME (~/.local/share) stands for LOCALAPPDATA and $XDG_CONFIG_HOME (~/.config)
    // for APPDATA. Nothing when neither can be formed.
    virtual std::optional<Path> local_app_data() const = 0;
    virtual std::optional<Path> app_data() const = 0;

    // The folder of the running executable.
    virtual Path program_folder() const = 0;

    // Creates the folder with its missing parents (an existing folder is no error). On Linux new
    // folders are private to the user (0700).
    virtual bool create_folder(const Path& folder, std::string* error) = 0;

    // Writes the bytes to "<name>.tmp" beside the target, flushes them to disk and moves the
    // file over the target in one step, so a reader sees either the old or the new file whole.
    virtual bool write_file_atomically(const Path& target, std::string_view bytes,
                                       std::string* error) = 0;

    // Opens the file for appending (creating it, never truncating it) and locks its first byte
    // without waiting.
    virtual FileLockResult lock_first_byte(const Path& file) = 0;

    // Creates the named mutex with initial ownership ("Local\..." per session, "Global\..." per
    // machine).
    virtual NamedMutexResult create_named_mutex(std::string_view name) = 0;

    // Whether the named mutex exists now, asked without creating, taking or touching it, so a
    // program starting at the same moment meets no obstacle. "Local\..." names are looked up
    // in this process's session, as create_named_mutex makes them.
    virtual NamedMutexState named_mutex_state(std::string_view name) = 0;

    // Whether this process runs where its user sees windows: Windows, in the interactive window
    // station; Linux, with DISPLAY naming an X server that accepts a connection or
    // WAYLAND_DISPLAY naming a compositor's socket that does. A program started from here
    // without one would have no window to show.
    virtual bool desktop_available() const = 0;

    // The doorbell of the copy that holds the named mutex `name` (see Doorbell), and a ring at
    // it. Nothing, or false, when it cannot be set up or nobody listens.
    virtual std::unique_ptr<Doorbell> open_doorbell(std::string_view name) = 0;
    virtual bool ring_doorbell(std::string_view name) = 0;
};

// The backend of the system the program was built for.
std::unique_ptr<Platform> make_system_platform();

}  // namespace platform
