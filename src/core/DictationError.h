#pragma once

#include "core/Result.h"

#include <QString>

namespace vocalith {

// Every failure the coordinator shows the user is one of these.
enum class DictationError { permissionDenied, audioFailure, apiFailure, insertionFailure, missingAPIKey };
template <> struct ErrorDomainOf<DictationError> {
    static constexpr const char* name = "DictationError";
};

QString describe(DictationError errorCase, const QString& message = {});
Error makeDictationError(DictationError errorCase, const QString& message = {});

}  // namespace vocalith
