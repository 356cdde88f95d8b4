#include "core/DictationError.h"

namespace vocalith {

QString describe(DictationError errorCase, const QString& message)
{
    switch (errorCase) {
    case DictationError::permissionDenied:
        return QStringLiteral("Permission denied: ") + message;
    case DictationError::audioFailure:
        return QStringLiteral("Audio error: ") + message;
    case DictationError::apiFailure:
        return QStringLiteral("API error: ") + message;
    case DictationError::insertionFailure:
        return QStringLiteral("Insertion error: ") + message;
    case DictationError::missingAPIKey:
        return QStringLiteral("OPENAI_API_KEY is missing.");
    }
    return {};
}

Error makeDictationError(DictationError errorCase, const QString& message)
{
    return Error::make(errorCase, describe(errorCase, message), 0, message);
}

Error asDictationError(const Error& error)
{
    switch (error.category) {
    case ErrorCategory::dictation:
        return error;
    case ErrorCategory::audio:
        return makeDictationError(DictationError::audioFailure, error.description);
    case ErrorCategory::insertion:
        return makeDictationError(DictationError::insertionFailure, error.description);
    case ErrorCategory::keyMonitor:
    case ErrorCategory::speech:
    case ErrorCategory::account:
    case ErrorCategory::system:
        break;
    }
    return makeDictationError(DictationError::apiFailure, error.description);
}

}  // namespace vocalith
