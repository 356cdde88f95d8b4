#pragma once

#include "core/Result.h"

#include <QByteArray>
#include <QString>

namespace vocalith {

// Decodes any audio file FFmpeg reads into 16 kHz, 16-bit signed little-endian mono PCM, the
// form the streaming client sends; in the audio codec helper (see decodeAudioFileToPCM16kMono).
Result<QByteArray> ffmpegDecodeToPCM16kMono(const QString& path);

}  // namespace vocalith
