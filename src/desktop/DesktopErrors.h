#pragma once

#include "core/Result.h"

#include <QString>

namespace vocalith {

enum class FnKeyMonitorError { inputMonitoringPermissionMissing, eventTapCreationFailed, runLoopSourceCreationFailed };
template <> struct ErrorDomainOf<FnKeyMonitorError> {
    static constexpr const char* name = "FnKeyMonitorError";
    static constexpr ErrorCategory category = ErrorCategory::keyMonitor;
};
QString description(FnKeyMonitorError error);
Error makeError(FnKeyMonitorError error);

enum class TextInsertionServiceError {
    accessibilityPermissionMissing,
    eventSourceUnavailable,
    eventCreationFailed,
    typingNotAllowed,  // the desktop asks the person's consent first (RemoteDesktop portal)
    textNotArrived,    // the field's text, read back, does not hold what was typed
};
template <> struct ErrorDomainOf<TextInsertionServiceError> {
    static constexpr const char* name = "TextInsertionServiceError";
    static constexpr ErrorCategory category = ErrorCategory::insertion;
};
QString description(TextInsertionServiceError error);
// `detail` says what went wrong underneath (shown in logs and by the doctor, never instead of
// the description).
Error makeError(TextInsertionServiceError error, const QString& detail = {});
// What the person is told to do when a typed text did not arrive as typed.
QString textNotArrivedRemedy();

}  // namespace vocalith
