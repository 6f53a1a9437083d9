/*
 * Passes the digest to the core save function and returns true when that succeeds. A failure is
 * reported twice, as a line on the diagnostics stream and as an error box, both built from the
 * same error value.
 */
#include "widgets/password_store.h"

#include <QString>

#include "core/files/password.h"

namespace widgets {

bool save_password_hash_to_registry(platform::Registry& registry, std::string_view hash_value,
                                    Dialogs& dialogs, QWidget* main_window,
                                    std::ostream& diagnostics) {
    const platform::RegistryWrite written = core::save_password_hash(registry, hash_value);
    if (written.ok()) {
        return true;
    }
    diagnostics << core::save_password_hash_diagnostic(written.error) << std::endl;
    const std::string text = core::save_password_hash_error_text(written.error);
    // The title is passed with its length, so it needs no terminating null.
    dialogs.show_error(
        main_window,
        QString::fromUtf8(core::SAVE_PASSWORD_HASH_ERROR_TITLE.data(),
                          static_cast<qsizetype>(core::SAVE_PASSWORD_HASH_ERROR_TITLE.size())),
        QString::fromStdString(text));
    return false;
}

}  // namespace widgets
