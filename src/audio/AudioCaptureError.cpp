/*
 * Gives each audio capture error its English sentence and packs it, with the caller's detail, into
 * an Error.
 */
#include "audio/AudioCaptureError.h"

namespace vocalith {

QString describe(AudioCaptureError errorCase)
{
    switch (errorCase) {
    case AudioCaptureError::alreadyRecording:
        return QStringLiteral("Audio recording is already in progress.");
    case AudioCaptureError::notRecording:
        return QStringLiteral("Audio recording is not active.");
    // Shares the final return, which also covers a value outside the enumeration.
    case AudioCaptureError::failedToStart:
        break;
    }
    return QStringLiteral("Failed to start audio recording.");
}

Error makeAudioCaptureError(AudioCaptureError errorCase, const QString& detail)
{
    return Error::make(errorCase, describe(errorCase), 0, detail);
}

}  // namespace vocalith
