#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>

namespace vocalith {

// Decodes any audio file FFmpeg reads into 16 kHz, 16-bit signed little-endian mono PCM, the
// form the streaming client sends. FFmpeg runs in the audio codec helper (vocalith-audio-codec).
Result<QByteArray> decodeAudioFileToPCM16kMono(const QString& path);

}  // namespace vocalith
