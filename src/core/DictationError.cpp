/*
 * Turns a failure into the text a person reads. makeDictationError stores the translated sentence
 * from describe together with the bare message; asDictationError chooses a case by the category of
 * another component's Error and passes that error's description on as the message.
 */
#include "core/DictationError.h"

#include <QCoreApplication>

namespace vocalith {

QString describe(DictationError errorCase, const QString& message)
{
    switch (errorCase) {
    case DictationError::permissionDenied:
        return QCoreApplication::translate("DictationError", "Permission denied: %1").arg(message);
    case DictationError::audioFailure:
        return QCoreApplication::translate("DictationError", "Audio error: %1").arg(message);
    case DictationError::apiFailure:
        return QCoreApplication::translate("DictationError", "API error: %1").arg(message);
    case DictationError::insertionFailure:
        return QCoreApplication::translate("DictationError", "Insertion error: %1").arg(message);
    case DictationError::missingAPIKey:
        return QCoreApplication::translate("DictationError", "OPENAI_API_KEY is missing.");
    }
    // The switch has no default, so a compiler can warn about an enum case left out; a value
    // outside the enum gives a null string.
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
        // Returned untouched, since wrapping again would turn "Audio error: x" into "API error:
        // Audio error: x".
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
