// Started by the launcher tests: reports the arguments it received and how it was started, so
// the tests can see what the detached start really handed over. Writes to the file named by
// ORMELIN_LAUNCH_PROBE_OUTPUT, moved into place only when whole; when
// ORMELIN_LAUNCH_PROBE_RELEASE names a file, waits for that file to appear first.
//
// Every text is written as hexadecimal digits of its UTF-8 bytes, one per line after a tag:
//   arg <hex>   each argument as the program's own argument parser sees it
//   crt <hex>   (Windows) each argument as the C runtime's argv has it
//   line <hex>  (Windows) the raw command line
//   console 0|1 (Windows) whether the program has a console
//   job 0|1     (Windows) whether the program runs inside a job object
//   pid / ppid / sid <number> (Linux)
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <unistd.h>
#endif

namespace {

std::string hex(const std::string& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        text += kDigits[static_cast<unsigned char>(c) >> 4];
        text += kDigits[static_cast<unsigned char>(c) & 0x0F];
    }
    return text;
}

#ifdef _WIN32
std::string utf8(const wchar_t* wide) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), size, nullptr, nullptr);
    return text;
}

std::filesystem::path variable_path(const wchar_t* name) {
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
    if (length == 0 || length >= 4096) {
        return {};
    }
    return std::filesystem::path(std::wstring(buffer, length));
}
#else
std::filesystem::path variable_path(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::filesystem::path(value) : std::filesystem::path();
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    const std::filesystem::path output = variable_path(L"ORMELIN_LAUNCH_PROBE_OUTPUT");
    const std::filesystem::path release = variable_path(L"ORMELIN_LAUNCH_PROBE_RELEASE");
#else
    const std::filesystem::path output = variable_path("ORMELIN_LAUNCH_PROBE_OUTPUT");
    const std::filesystem::path release = variable_path("ORMELIN_LAUNCH_PROBE_RELEASE");
#endif
    if (output.empty()) {
        return 2;
    }
    if (!release.empty()) {
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!std::filesystem::exists(release) && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    std::vector<std::string> lines;
#ifdef _WIN32
    lines.push_back("line " + hex(utf8(GetCommandLineW())));
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) {
        lines.push_back("arg " + hex(utf8(wide[i])));
    }
    LocalFree(wide);
    for (int i = 1; i < argc; ++i) {
        lines.push_back("crt " + hex(argv[i]));
    }
    lines.push_back(std::string("console ") + (GetConsoleWindow() != nullptr ? "1" : "0"));
    BOOL in_job = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
    lines.push_back(std::string("job ") + (in_job ? "1" : "0"));
#else
    for (int i = 1; i < argc; ++i) {
        lines.push_back("arg " + hex(argv[i]));
    }
    lines.push_back("pid " + std::to_string(::getpid()));
    lines.push_back("ppid " + std::to_string(::getppid()));
    lines.push_back("sid " + std::to_string(::getsid(0)));
#endif

    std::filesystem::path partial = output;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) {
            out << line << "\n";
        }
    }
    std::error_code ignored;
    std::filesystem::rename(partial, output, ignored);
    return 0;
}
