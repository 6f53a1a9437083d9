// Writing the password digest, with what the user sees when that fails
// (`_save_password_hash_to_registry` of the settings application).
#pragma once

#include <ostream>
#include <string_view>

#include "platform/registry.h"
#include "widgets/dialogs.h"

class QWidget;

namespace widgets {

// Stores `hash_value` (a digest, or the empty text to remove the protection) and answers true.
// On failure: a diagnostic line, then an error box over `main_window`; answers false.
bool save_password_hash_to_registry(platform::Registry& registry, std::string_view hash_value,
                                    Dialogs& dialogs, QWidget* main_window,
                                    std::ostream& diagnostics);

}  // namespace widgets
