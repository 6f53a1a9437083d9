// OrmelinService.exe: the system service "OrmelinService", run as LocalSystem by the service
// control manager (the installer registers it to start with Windows). It keeps what a protected
// account's rules need in %ProgramData%\Ormelin, where no user can write, and answers the
// programs of every session on \\.\pipe\OrmelinService. It reads no arguments and opens no path
// in a user's profile.
//
// Its diagnostic lines go to the Application event log under the source "OrmelinService". The
// service writes its state whenever it changes: Wine ends its services without a stop notice.
#include <windows.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "platform/windows/wide.h"
#include "service/service.h"

namespace {

const wchar_t* const SERVICE_NAME = L"OrmelinService";
// What the service reports as its exit code when it cannot start, besides the event log's line.
constexpr DWORD NO_STORE = 1;
constexpr DWORD NO_CHANNEL = 2;

// Each line written to it becomes one event of the Application log, and a line on the standard
// output for whoever started the program from a console.
class EventLogLines : public std::stringbuf {
public:
    EventLogLines() : source_(RegisterEventSourceW(nullptr, SERVICE_NAME)) {}
    ~EventLogLines() override {
        if (source_ != nullptr) {
            DeregisterEventSource(source_);
        }
    }
    EventLogLines(const EventLogLines&) = delete;
    EventLogLines& operator=(const EventLogLines&) = delete;

    void error(const std::string& line) { report(line, EVENTLOG_ERROR_TYPE); }

protected:
    int sync() override {
        std::string text = str();
        str({});
        std::size_t start = 0;
        for (std::size_t end = text.find('\n'); end != std::string::npos;
             end = text.find('\n', start)) {
            report(text.substr(start, end - start), EVENTLOG_INFORMATION_TYPE);
            start = end + 1;
        }
        str(text.substr(start));
        return 0;
    }

private:
    void report(const std::string& line, WORD type) {
        std::cout << line << std::endl;
        if (source_ == nullptr) {
            return;
        }
        const std::wstring wide = platform::utf8_to_wide(line);
        const wchar_t* strings[] = {wide.c_str()};
        ReportEventW(source_, type, 0, 0, nullptr, 1, 0, strings, nullptr);
    }

    HANDLE source_;
};

SERVICE_STATUS_HANDLE status_handle = nullptr;
SERVICE_STATUS status{};
std::atomic<service::Service*> running{nullptr};

void report_status(DWORD state, DWORD exit_code = NO_ERROR, DWORD wait_hint = 0) {
    static DWORD check_point = 1;
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = exit_code == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = exit_code;
    status.dwWaitHint = wait_hint;
    status.dwCheckPoint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : check_point++;
    SetServiceStatus(status_handle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    switch (code) {
        case SERVICE_CONTROL_STOP:
        case SERVICE_CONTROL_SHUTDOWN:
            // The channel's loop looks at least once a second whether to stop.
            report_status(SERVICE_STOP_PENDING, NO_ERROR, 5000);
            if (service::Service* service = running.load()) {
                service->stop();
            }
            return NO_ERROR;
        case SERVICE_CONTROL_INTERROGATE:
            return NO_ERROR;
        default:
            return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI service_main(DWORD, LPWSTR*) {
    status_handle = RegisterServiceCtrlHandlerExW(SERVICE_NAME, control, nullptr);
    if (status_handle == nullptr) {
        return;
    }
    report_status(SERVICE_START_PENDING, NO_ERROR, 10000);
    // Kept to the end of the process: the control handler runs on another thread and may still
    // ask the service to stop while this one returns.
    static EventLogLines lines;
    static std::ostream log(&lines);
    static service::Service service(log);
    running = &service;

    std::string error;
    if (!service.open_store(error)) {
        lines.error("OrmelinService: " + error);
        report_status(SERVICE_STOPPED, NO_STORE);
        return;
    }
    const bool served = service.serve(
        [] {
            log << "OrmelinService: listening on \\\\.\\pipe\\OrmelinService" << std::endl;
            report_status(SERVICE_RUNNING);
        },
        error);
    if (!served) {
        lines.error("OrmelinService: " + error);
        report_status(SERVICE_STOPPED, NO_CHANNEL);
        return;
    }
    report_status(SERVICE_STOPPED);
}

}  // namespace

int main() {
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(SERVICE_NAME), service_main},
                                    {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        if (GetLastError() == ERROR_FAILED_SERVICE_CONTROLLER_CONNECT) {
            std::cerr << "OrmelinService: runs as a Windows service, started by the service "
                         "control manager (sc start OrmelinService)"
                      << std::endl;
        } else {
            std::cerr << "OrmelinService: " << platform::windows_error_text(GetLastError())
                      << std::endl;
        }
        return 1;
    }
    return 0;
}
