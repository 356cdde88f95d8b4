#pragma once

#include "core/Result.h"

#include <QString>

namespace vocalith {

// Every failure the coordinator shows the user is one of these.
enum class DictationError { permissionDenied, audioFailure, apiFailure, insertionFailure, missingAPIKey };
template <> struct ErrorDomainOf<DictationError> {
    static constexpr const char* name = "DictationError";
    static constexpr ErrorCategory category = ErrorCategory::dictation;
};

QString describe(DictationError errorCase, const QString& message = {});
Error makeDictationError(DictationError errorCase, const QString& message = {});

// How a failure of any component is shown to the user: a DictationError as it is, any other as
// the failure of its category, with its description.
Error asDictationError(const Error& error);

}  // namespace vocalith
