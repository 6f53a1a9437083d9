// One JSON type for the whole program: member order is kept as read and as built.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace core {

using Json = nlohmann::ordered_json;

// Whether the text nests arrays and objects more than `limit` levels deep. Our files are
// shallow; copying or printing a value recurses once per level, so every reader of outside
// input refuses deep nesting before parsing. Counted on the text (the parser's own hook for
// this makes large files take minutes); brackets inside strings do not count, and a text that
// is no valid JSON may get any answer, the parser refuses it anyway.
bool json_nested_deeper_than(std::string_view text, size_t limit);

// Deeper than any file of ours, shallow enough for every recursive operation.
inline constexpr size_t MAX_JSON_NESTING_DEPTH = 64;

// The text of a data file as both programs write them: indented by `indent` spaces, UTF-8 as it
// stands (invalid bytes replaced), CR LF line ends and no final line break.
std::string json_file_text(const Json& data, int indent);

}  // namespace core
