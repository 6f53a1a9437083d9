// Stands in for Kivo.exe in the tests of the service's watch over the sessions: started with a
// user's own environment and nothing else, it tells where it runs through files beside itself.
// With the argument --call it first says one line on the service's channel, as Kivo does when
// it starts. Then it leaves "<its own path>.started" (moved into place only when whole) with its
// process id, its first thread's id, and the window station and desktop it was given, and waits
// until "<its own path>.release" appears, for a minute at most.
#include <windows.h>

#include <string>

#include "platform/service_channel.h"

namespace {

std::wstring object_name(HANDLE object) {
    wchar_t name[256] = L"";
    DWORD needed = 0;
    GetUserObjectInformationW(object, UOI_NAME, name, sizeof name, &needed);
    return name;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    wchar_t own[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, own, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return 2;
    }
    const std::wstring self(own, length);
    if (std::wstring(GetCommandLineW()).find(L" --call") != std::wstring::npos) {
        std::string error;
        const auto client = platform::connect_to_service(error);
        if (!client || !client->exchange("hello", 10000, error)) {
            return 3;
        }
    }
    const std::wstring report = std::to_wstring(GetCurrentProcessId()) + L"\n" +
                                std::to_wstring(GetCurrentThreadId()) + L"\n" +
                                object_name(GetProcessWindowStation()) + L"\n" +
                                object_name(GetThreadDesktop(GetCurrentThreadId())) + L"\n";
    const std::string bytes(report.begin(), report.end());  // digits and ASCII names only

    const std::wstring partial = self + L".started.part";
    const HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!MoveFileExW(partial.c_str(), (self + L".started").c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return 1;
    }

    const std::wstring release = self + L".release";
    const ULONGLONG give_up = GetTickCount64() + 60'000;
    while (GetFileAttributesW(release.c_str()) == INVALID_FILE_ATTRIBUTES &&
           GetTickCount64() < give_up) {
        Sleep(20);
    }
    return 0;
}
