/*
 * Maps the error code in a service answer to one fixed Japanese line, filling in the wait time
 * where there is one.
 */
#include "widgets/service_lines.h"

#include "widgets/password_prompt.h"

namespace widgets {
namespace {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString unlock_refusal_line(const core::ServiceAnswer& answer) {
    if (answer.error == "wrong_password") {
        return QString::fromUtf8(WRONG_PASSWORD_TEXT);
    }
    if (answer.error == "wait") {
        // An answer without "seconds" counts as 0; with 30 the line begins "あと30秒".
        const long long seconds = answer.body.value("seconds", 0LL);
        return qt(SERVICE_WAIT_TEXT).replace(QStringLiteral("{n}"), QString::number(seconds));
    }
    if (answer.error == core::SERVICE_UNREACHABLE) {
        return qt(SERVICE_UNREACHABLE_TEXT);
    }
    // Every other code ends here, even an empty one.
    return qt(SERVICE_UNCHECKED_TEXT);
}

}  // namespace widgets
