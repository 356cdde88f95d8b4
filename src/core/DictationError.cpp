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

}  // namespace vocalith
