// Zone files of a folder laid out as /usr/share/zoneinfo, each read once and again only after it
// changed (a tzdata upgrade). The zone lookups read the system's folder; tests a folder of their
// own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// Whether `zone` can name a file inside a zone folder: an IANA name of letters, digits and
// "_+-.", in parts split by "/", none of them empty, "." or "..", at most ZONE_NAME_MAX_BYTES.
bool is_zone_file_name(const std::string& zone);

// The offset of the zone that the file `folder`/`zone` holds; nothing for a name that is no zone
// name, and for a file that is missing, no regular file, over a mebibyte or no zone file.
std::optional<std::int32_t> offset_in_zone_folder(const std::string& folder,
                                                  const std::string& zone,
                                                  std::int64_t utc_seconds);

}  // namespace platform
