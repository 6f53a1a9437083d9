// The registry of the current user on Windows: HKEY_CURRENT_USER through the wide-character
// registry API. Every key is opened and closed within one call.
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/windows/wide.h"

namespace platform {
namespace {

// Serves the read path. A missing key and a missing value both become Missing, so a caller cannot
// tell which of the two was absent.
RegistryStatus status_of(LSTATUS code) {
    switch (code) {
        case ERROR_SUCCESS:
            return RegistryStatus::Ok;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return RegistryStatus::Missing;
        case ERROR_ACCESS_DENIED:
            return RegistryStatus::AccessDenied;
        default:
            return RegistryStatus::Failed;
    }
}

// Unlike status_of, this never answers Missing: a not-found code from a write becomes Failed, and
// the error text is filled in for each code.
RegistryWrite write_failure(LSTATUS code) {
    RegistryWrite result;
    result.status =
        code == ERROR_ACCESS_DENIED ? RegistryStatus::AccessDenied : RegistryStatus::Failed;
    result.error = windows_error_text(code);
    return result;
}

// Closes the key when the call is done with it, whichever way it ends.
class OpenKey {
public:
    OpenKey() = default;
    ~OpenKey() {
        // The handle is still null when the open call failed, and then there is nothing to close.
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    // A copy would hold the same handle, and the second destructor would close it again.
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    // Lets the registry call store the handle directly. Use it for one open per object: a second
    // would overwrite the first handle without closing it.
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

class WindowsRegistry final : public Registry {
public:
    RegistryRead read_value(std::string_view key, std::string_view name) override {
        RegistryRead result;
        OpenKey open;
        const std::wstring wide_key = utf8_to_wide(key);
        // Asks only for the right to query values, so a key the user may read but not change can
        // still be read.
        LSTATUS code =
            RegOpenKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, KEY_QUERY_VALUE, open.out());
        if (code != ERROR_SUCCESS) {
            return read_failure(code);
        }
        const std::wstring wide_name = utf8_to_wide(name);
        std::vector<BYTE> data;
        DWORD type = REG_NONE;
        for (;;) {
            // Counted in bytes, not characters. It goes in as the buffer's capacity and comes back
            // as the size of the stored value.
            DWORD size = static_cast<DWORD>(data.size());
            code = RegQueryValueExW(open.get(), wide_name.c_str(), nullptr, &type,
                                    data.empty() ? nullptr : data.data(), &size);
            // The first call only asks for the size; another writer may grow the value in
            // between, which the registry answers with ERROR_MORE_DATA.
            if (code == ERROR_SUCCESS && (!data.empty() || size == 0)) {
                // Without a buffer the query also reports success, so success counts only once a
                // buffer was passed or the value is empty. For "ab" stored with its zero, the
                // first pass answers 6, the buffer becomes 8 bytes, and the second pass cuts it
                // back to 6.
                data.resize(size);
                break;
            }
            if (code != ERROR_SUCCESS && code != ERROR_MORE_DATA) {
                return read_failure(code);
            }
            // Reached after the size query and after ERROR_MORE_DATA; in both cases size holds the
            // bytes needed. The extra character leaves a little room for growth.
            data.resize(size + sizeof(wchar_t));
        }
        result.status = RegistryStatus::Ok;
        result.value.type = static_cast<RegistryType>(type);
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // The stored text need not end in a zero, and may hold several: it ends at the first.
            std::wstring text(data.size() / sizeof(wchar_t), L'\0');
            // The division rounds down, so an odd last byte is dropped: 5 bytes give 2 characters.
            // Copying bytes avoids reading the byte buffer through a wchar_t pointer.
            std::memcpy(text.data(), data.data(), text.size() * sizeof(wchar_t));
            const size_t end = text.find(L'\0');
            if (end != std::wstring::npos) {
                text.resize(end);
            }
            result.value.data = wide_to_utf8(text);
        } else {
            // Other types keep their bytes as stored, so a REG_DWORD arrives as 4 raw bytes and a
            // REG_MULTI_SZ stays UTF-16 with its zeros.
            result.value.data.assign(reinterpret_cast<const char*>(data.data()), data.size());
        }
        return result;
    }

    RegistryWrite set_string_value(std::string_view key, std::string_view name,
                                   std::string_view text) override {
        OpenKey open;
        const std::wstring wide_key = utf8_to_wide(key);
        // Opens the key if it exists and otherwise creates it, along with any missing parent keys,
        // so callers need not prepare the path.
        LSTATUS code =
            RegCreateKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, nullptr,
                            REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, open.out(), nullptr);
        if (code != ERROR_SUCCESS) {
            return write_failure(code);
        }
        const std::wstring wide_name = utf8_to_wide(name);
        const std::wstring wide_text = utf8_to_wide(text);
        // The registry expects the size in bytes with the terminating zero included: "ab" gives (2
        // + 1) * 2 = 6, and an empty text still writes 2.
        const auto bytes = static_cast<DWORD>((wide_text.size() + 1) * sizeof(wchar_t));
        code = RegSetValueExW(open.get(), wide_name.c_str(), 0, REG_SZ,
                              reinterpret_cast<const BYTE*>(wide_text.c_str()), bytes);
        if (code != ERROR_SUCCESS) {
            return write_failure(code);
        }
        return RegistryWrite{RegistryStatus::Ok, {}};
    }

    RegistryWrite delete_value(std::string_view key, std::string_view name) override {
        OpenKey open;
        const std::wstring wide_key = utf8_to_wide(key);
        LSTATUS code =
            RegOpenKeyExW(HKEY_CURRENT_USER, wide_key.c_str(), 0, KEY_SET_VALUE, open.out());
        // Without the key the value cannot exist either, so the wanted state is already reached.
        // Deleting twice therefore succeeds both times.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) {
            return RegistryWrite{RegistryStatus::Ok, {}};
        }
        if (code != ERROR_SUCCESS) {
            return write_failure(code);
        }
        const std::wstring wide_name = utf8_to_wide(name);
        code = RegDeleteValueW(open.get(), wide_name.c_str());
        // The key may exist without the value, which counts as success for the same reason.
        if (code != ERROR_SUCCESS && code != ERROR_FILE_NOT_FOUND) {
            return write_failure(code);
        }
        return RegistryWrite{RegistryStatus::Ok, {}};
    }

private:
    static RegistryRead read_failure(LSTATUS code) {
        RegistryRead result;
        result.status = status_of(code);
        // An absent key or value is an ordinary answer and carries no error text; other failures
        // do.
        if (result.status != RegistryStatus::Missing) {
            result.error = windows_error_text(code);
        }
        return result;
    }
};

}  // namespace

std::unique_ptr<Registry> make_system_registry(Platform&) {
    return std::make_unique<WindowsRegistry>();
}

}  // namespace platform
