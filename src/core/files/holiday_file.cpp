/*
 * Finds the holiday dates on disk or over HTTPS and turns raw bytes into a parsed set. Reading
 * from disk takes two routes: a lenient one that remembers its last result between calls, and a
 * strict one that goes through the ordered decoding attempts and reports why it failed. A download
 * passes the same strict decoding and parsing before its text counts as good, and only such text
 * reaches the target file. Results come back as status values and error texts.
 */
#include "core/files/holiday_file.h"

#include "core/base/file_io.h"
#include "core/base/text.h"
#include "platform/text_decoding.h"

#ifndef ORMELIN_HOLIDAY_HOST
#error "ORMELIN_HOLIDAY_HOST names the host of the holiday CSV; the build defines it."
#endif

namespace core {
namespace {

constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

}  // namespace

std::string_view holiday_host() {
    return ORMELIN_HOLIDAY_HOST;
}

std::vector<std::string> holiday_csv_urls(std::string_view host) {
    // The paths begin with a slash, so every slash at the end of the host is removed to leave
    // exactly one at the joint.
    while (host.ends_with('/')) {
        host.remove_suffix(1);
    }
    std::vector<std::string> urls;
    for (const std::string_view path : HOLIDAY_CSV_PATHS) {
        urls.push_back(std::string(host) + std::string(path));
    }
    return urls;
}

const std::vector<std::string>& HOLIDAY_CSV_URLS() {
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference.
    static const std::vector<std::string> urls = holiday_csv_urls(holiday_host());
    return urls;
}

bool decode_holiday_csv_bytes(std::string_view bytes, std::string& text, std::string& error) {
    struct Attempt {
        platform::Encoding encoding;
        bool drop_bom;
    };
    // UTF-8 comes before the Japanese code pages because its strict byte patterns reject most text
    // in those encodings, while code page 932 can accept UTF-8 bytes and yield wrong characters.
    constexpr Attempt ORDER[] = {{platform::Encoding::Utf8, true},
                                 {platform::Encoding::Utf8, false},
                                 {platform::Encoding::Cp932, false},
                                 {platform::Encoding::ShiftJis, false}};
    std::string last_failure;
    for (const Attempt& attempt : ORDER) {
        std::string decoded;
        if (platform::decode_to_utf8(bytes, attempt.encoding, decoded, last_failure)) {
            if (attempt.drop_bom && decoded.starts_with(UTF8_BOM)) {
                decoded.erase(0, UTF8_BOM.size());
            }
            text = std::move(decoded);
            return true;
        }
    }
    error = "unsupported encoding: " + last_failure;
    return false;
}

HolidayLoadStatus load_holiday_file_as_utf8(const Path& path, HolidaySet& holidays,
                                            std::string& error) {
    MonitorHolidayLoader loader;
    return loader.load(path, holidays, error);
}

HolidayLoadStatus MonitorHolidayLoader::load(const Path& path, HolidaySet& holidays,
                                             std::string& error) {
    // Emptied before the read, so a missing or unreadable file leaves the caller no dates from an
    // earlier check. The remembered copy is untouched by this and serves again if the same bytes
    // return.
    holidays.clear();
    std::string bytes;
    switch (read_whole_file(path, bytes, error)) {
        case ReadStatus::Missing:
            return HolidayLoadStatus::Missing;
        case ReadStatus::Failed:
            return HolidayLoadStatus::Failed;
        case ReadStatus::Ok:
            break;
    }
    // The flag tells "nothing remembered" from a remembered empty file, since both have empty
    // bytes here.
    if (remembered_ && bytes == last_bytes_) {
        holidays = last_holidays_;
        return HolidayLoadStatus::Loaded;
    }
    read_holiday_csv(without_utf8_bom(bytes), holidays);
    // Parsing and this size test must both come before the bytes are moved away below. A file of
    // exactly 1,048,576 bytes is still remembered; one byte more is parsed anew at each call.
    remembered_ = bytes.size() <= MAX_REMEMBERED_BYTES;
    if (remembered_) {
        last_bytes_ = std::move(bytes);
        last_holidays_ = holidays;
    } else {
        last_bytes_.clear();
        last_holidays_.clear();
    }
    return HolidayLoadStatus::Loaded;
}

HolidayFileLoad load_holiday_file_decoded(const Path& path) {
    HolidayFileLoad load;
    std::string bytes;
    switch (read_whole_file(path, bytes, load.error)) {
        case ReadStatus::Missing:
            load.status = HolidayLoadStatus::Missing;
            return load;
        case ReadStatus::Failed:
            load.status = HolidayLoadStatus::Failed;
            return load;
        case ReadStatus::Ok:
            break;
    }
    std::string text;
    // Parsing runs only on text that decoded, so the error comes from the step that failed. The
    // reset below discards whatever parsing may have filled in.
    if (!decode_holiday_csv_bytes(bytes, text, load.error) ||
        !parse_holiday_csv_text(text, load.csv, load.error)) {
        load.csv = HolidayCsv{};
        load.status = HolidayLoadStatus::Failed;
        return load;
    }
    load.status = HolidayLoadStatus::Loaded;
    return load;
}

std::string HolidayDownload::failure_list() const {
    std::string list;
    for (const std::string& entry : failures) {
        if (!list.empty()) {
            list += "\n\n";
        }
        list += entry;
    }
    return list;
}

// Failures of earlier addresses stay in the result when a later one succeeds: if the first fails
// and the second delivers, ok is true with one failure listed. An empty address list gives ok
// false and no failures.
HolidayDownload download_holiday_csv(platform::HttpsClient& client,
                                     const std::vector<std::string>& urls,
                                     const platform::HttpsOptions& options) {
    HolidayDownload download;
    for (const std::string& url : urls) {
        std::string error;
        const platform::HttpsResponse response = client.get(url, options);
        std::string text;
        HolidayCsv csv;
        if (!response.ok) {
            error = response.error;
        } else if (decode_holiday_csv_bytes(response.body, text, error) &&
                   parse_holiday_csv_text(text, csv, error)) {
            download.ok = true;
            download.url = url;
            download.text = std::move(text);
            download.csv = std::move(csv);
            return download;
        }
        download.failures.push_back(url + "\n  " + error);
    }
    return download;
}

Path holiday_download_target(std::string_view holiday_file_setting, const Path& default_file) {
    if (holiday_file_setting.empty()) {
        return default_file;
    }
    return platform::path_from_utf8(holiday_file_setting);
}

std::string holiday_file_bytes(std::string_view text) {
    std::string bytes;
    bytes.reserve(UTF8_BOM.size() + text.size());
    // Decoding dropped a leading mark from UTF-8 input, so adding one here does not double it.
    bytes.append(UTF8_BOM);
    bytes.append(text);
    return bytes;
}

HolidayUpdate update_holiday_file(platform::Platform& platform, platform::HttpsClient& client,
                                  const Path& target, const std::vector<std::string>& urls,
                                  const platform::HttpsOptions& options) {
    HolidayUpdate update;
    update.target = target;
    // Without a folder to write into there is no point in asking the server.
    const Path folder = target.parent_path();
    // A bare file name has an empty parent path, and the folder step is then skipped.
    if (!folder.empty() && !platform.create_folder(folder, &update.error)) {
        if (update.error.empty()) {
            update.error = "the folder cannot be created: " + platform::path_to_utf8(folder);
        }
        update.outcome = HolidayUpdate::Outcome::SaveFailed;
        return update;
    }
    update.download = download_holiday_csv(client, urls, options);
    // The reasons stay in the download's failures; the error field is for the folder and the
    // write.
    if (!update.download.ok) {
        update.outcome = HolidayUpdate::Outcome::DownloadFailed;
        return update;
    }
    if (!platform.write_file_atomically(target, holiday_file_bytes(update.download.text),
                                        &update.error)) {
        update.outcome = HolidayUpdate::Outcome::SaveFailed;
        return update;
    }
    update.outcome = HolidayUpdate::Outcome::Updated;
    return update;
}

}  // namespace core
