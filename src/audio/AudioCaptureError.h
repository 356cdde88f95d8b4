#pragma once

#include "core/Result.h"

#include <QString>

namespace vocalith {

// Failures of both microphone captures. The coordinator reports any error of this domain as an
// audio failure, using the description.
enum class AudioCaptureError { alreadyRecording, notRecording, failedToStart };
template <> struct ErrorDomainOf<AudioCaptureError> {
    static constexpr const char* name = "AudioCaptureError";
    static constexpr ErrorCategory category = ErrorCategory::audio;
};

QString describe(AudioCaptureError errorCase);

// `detail` says what went wrong underneath (for logs and the command line); the description
// stays the fixed text of the case.
Error makeAudioCaptureError(AudioCaptureError errorCase, const QString& detail = {});

}  // namespace vocalith
