// Started by the shell-open tests: writes the folder it runs in and the arguments it received
// to "arguments.txt" in that folder, one per line, and moves the file into place only when it
// is whole.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

std::vector<std::string> arguments(int argc, char** argv) {
    std::vector<std::string> result;
#ifdef _WIN32
    (void)argc;
    (void)argv;
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; i < count; ++i) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
        std::string text(static_cast<size_t>(size > 0 ? size - 1 : 0), '\0');
        WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), size, nullptr, nullptr);
        result.push_back(text);
    }
    LocalFree(wide);
#else
    for (int i = 1; i < argc; ++i) {
        result.push_back(argv[i]);
    }
#endif
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    const std::filesystem::path here = std::filesystem::current_path();
    {
        std::ofstream out("arguments.txt.tmp", std::ios::binary | std::ios::trunc);
        const std::u8string folder = here.u8string();
        out << std::string(folder.begin(), folder.end()) << "\n";
        for (const std::string& argument : arguments(argc, argv)) {
            out << argument << "\n";
        }
    }
    std::error_code ignored;
    std::filesystem::rename("arguments.txt.tmp", "arguments.txt", ignored);
    return 0;
}
