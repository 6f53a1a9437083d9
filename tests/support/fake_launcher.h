// Records every detached start instead of starting anything; fails on request.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/launcher.h"

namespace testing_support {

class FakeLauncher final : public platform::Launcher {
public:
    struct Start {
        platform::Path program;
        std::vector<std::string> arguments;
    };

    std::vector<Start> starts;
    // When set, every start fails with this text.
    std::optional<std::string> failure;

    platform::LaunchResult start_detached(const platform::Path& program,
                                          const std::vector<std::string>& arguments) override {
        starts.push_back({program, arguments});
        if (failure) {
            return {false, *failure};
        }
        return {true, {}};
    }
};

}  // namespace testing_support
