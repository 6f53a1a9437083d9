// The holiday file on disk and its download from the Cabinet Office: both programs' loaders, the
// byte-decoding order, the HTTPS download over the two addresses and the write of the new file.
// Everything here is free of dialogs; each program shows its own boxes around it.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "core/rules/holidays.h"
#include "platform/https.h"
#include "platform/platform.h"

namespace core {

using platform::Path;

// The two paths of the holiday CSV on the Cabinet Office host, tried in this order.
inline constexpr std::array<std::string_view, 2> HOLIDAY_CSV_PATHS = {
    "/chosei/shukujitsu/syukujitsu.csv", "/chosei/shukujitsu/shukujitsu.csv"};

// The host this build downloads from (a setting of the build, "https://..." without a path).
std::string_view holiday_host();

// The full download addresses for a host, in order.
std::vector<std::string> holiday_csv_urls(std::string_view host);

// `HOLIDAY_CSV_URLS`: the addresses of this build's host.
const std::vector<std::string>& HOLIDAY_CSV_URLS();

// `_decode_holiday_csv_bytes`: the text of the bytes in the first encoding of the order UTF-8
// with a byte-order mark (dropped), UTF-8, code page 932, Shift_JIS that decodes them whole. When
// none does: false, and `error` is "unsupported encoding: " with the last attempt's failure.
bool decode_holiday_csv_bytes(std::string_view bytes, std::string& text, std::string& error);

enum class HolidayLoadStatus { Loaded, Missing, Failed };

// The monitor's loader: the file read as UTF-8 with every invalid byte sequence dropped. Loaded
// also when the file holds no date. A byte-order mark at the start is dropped first, so that a
// downloaded file whose first line is a date gives the same set as in the settings application.
HolidayLoadStatus load_holiday_file_as_utf8(const Path& path, HolidaySet& holidays,
                                            std::string& error);

// The monitor's loader as it runs in every check. The file is read every time; when its bytes
// are the ones read last time, the dates are the same too and are taken over instead of being
// read out of the text again (a check every five seconds would otherwise spend most of its time
// here). Files larger than MAX_REMEMBERED_BYTES are not remembered.
class MonitorHolidayLoader {
public:
    static constexpr size_t MAX_REMEMBERED_BYTES = 1024 * 1024;

    HolidayLoadStatus load(const Path& path, HolidaySet& holidays, std::string& error);

private:
    std::string last_bytes_;
    HolidaySet last_holidays_;
    bool remembered_ = false;
};

// The settings application's loader: decoded by the byte-decoding order, then parsed; a file
// without any date fails with NO_HOLIDAY_DATA_ERROR.
struct HolidayFileLoad {
    HolidayLoadStatus status = HolidayLoadStatus::Missing;
    HolidayCsv csv;     // when Loaded
    std::string error;  // when Failed
};
HolidayFileLoad load_holiday_file_decoded(const Path& path);

// The outcome of trying the addresses in order.
struct HolidayDownload {
    bool ok = false;
    std::string url;   // the address that delivered
    std::string text;  // its body, decoded
    HolidayCsv csv;    // its dates
    // One entry per address that failed: "{url}\n  {error}".
    std::vector<std::string> failures;
    // The entries joined by an empty line, as the failure boxes list them.
    std::string failure_list() const;
};

// GETs each address in turn; the first body that decodes and holds at least one date is taken.
HolidayDownload download_holiday_csv(platform::HttpsClient& client,
                                     const std::vector<std::string>& urls,
                                     const platform::HttpsOptions& options);

// The file a download writes: the "holiday_file" setting, or the default file when it is empty.
Path holiday_download_target(std::string_view holiday_file_setting, const Path& default_file);

// The bytes of a downloaded holiday file: UTF-8 with a byte-order mark, line ends as received.
std::string holiday_file_bytes(std::string_view text);

// A whole download without dialogs: the target's folder created, the addresses tried, the text
// written to "<target>.tmp" and moved over the target in one step, so a failed write leaves the
// previous file whole.
struct HolidayUpdate {
    enum class Outcome { Updated, DownloadFailed, SaveFailed };
    Outcome outcome = Outcome::DownloadFailed;
    Path target;
    HolidayDownload download;
    std::string error;  // of a SaveFailed: the folder or the file could not be written
};
HolidayUpdate update_holiday_file(platform::Platform& platform, platform::HttpsClient& client,
                                  const Path& target, const std::vector<std::string>& urls,
                                  const platform::HttpsOptions& options);

}  // namespace core
