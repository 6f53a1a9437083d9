// The custom action's target and arguments come from a file anyone can edit: the expansion of
// environment variables, the home reference, the target clean-up and the word splitting must
// take any text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/actions/action_runner.h"
#include "platform/session.h"

namespace {

namespace runner = core::action_runner;

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool same_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Values that hold the signs themselves: they must come out as they are, never expanded again.
std::optional<std::string> small_environment(std::string_view name) {
    static const std::pair<const char*, const char*> variables[] = {
        {"A", "%A%"},
        {"HOME", "/home/taro"},
        {"USER", "taro"},
        {"X-Y", "$X-Y"},
        {"USERPROFILE", "C:\\Users\\taro"},
        {"USERNAME", "taro"},
        {"Q", "'"},
        {"E", ""},
    };
    for (const auto& [key, value] : variables) {
        if (same_ignoring_case(key, name)) {
            return std::string(value);
        }
    }
    return std::nullopt;
}

constexpr size_t LONGEST_VALUE = 14;  // "C:\Users\taro"

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    // With no variables set every form stays or shrinks ("%%", "$$"); without a sign nothing
    // changes at all.
    const std::string unexpanded = runner::expand_environment_variables(
        text, [](std::string_view) { return std::optional<std::string>(); });
    if (unexpanded.size() > text.size()) {
        std::abort();
    }
    if (text.find_first_of("%$") == std::string_view::npos && unexpanded != text) {
        std::abort();
    }

    // Each expanded form is at least two characters long and gives one value.
    const std::string expanded = runner::expand_environment_variables(text, small_environment);
    if (expanded.size() > text.size() * (LONGEST_VALUE / 2 + 1)) {
        std::abort();
    }

    // The clean-up only takes away from the ends.
    const std::string cleaned = runner::clean_target(text);
    if (text.find(cleaned) == std::string_view::npos) {
        std::abort();
    }

    for (const runner::PathConvention* paths : {&runner::WINDOWS_PATHS, &runner::POSIX_PATHS}) {
        const std::string home = runner::expand_home_reference(text, small_environment, *paths);
        if (!text.starts_with('~') && home != text) {
            std::abort();
        }
        (void)runner::is_absolute_target(text, *paths);
    }

    size_t letters = 0;
    for (const std::string& word : platform::split_shell_words(text)) {
        letters += word.size();
    }
    if (letters > text.size()) {
        std::abort();
    }
    return 0;
}
