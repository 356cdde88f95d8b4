/*
 * Converts between the provider values and the lowercase strings that name them.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace vocalith {

enum class TranscriptionProvider { openAI, deepgram };

inline constexpr std::array<TranscriptionProvider, 2> allTranscriptionProviders{TranscriptionProvider::openAI,
                                                                                TranscriptionProvider::deepgram};

// Anything but deepgram comes out as "openai", so a new enumerator without its own branch would
// read back as openAI.
inline QString rawValue(TranscriptionProvider provider)
{
    return provider == TranscriptionProvider::deepgram ? QStringLiteral("deepgram") : QStringLiteral("openai");
}

inline std::optional<TranscriptionProvider> transcriptionProviderFromRaw(const QString& raw)
{
    // The match is exact and case-sensitive: "OpenAI" gives nullopt.
    if (raw == QLatin1String("openai")) {
        return TranscriptionProvider::openAI;
    }
    if (raw == QLatin1String("deepgram")) {
        return TranscriptionProvider::deepgram;
    }
    return std::nullopt;
}

}  // namespace vocalith
