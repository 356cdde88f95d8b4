#include "app/cli/Commands.h"

#include "account/DeepgramKeyStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "core/AppConfig.h"
#include "core/Text.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAITranscriptionClient.h"
#include "speech/SpeechCommandLine.h"

#include <cstdio>

// Only the upload lives here: this file is linked into the lean `vocalith` front, which must not
// pull in FFmpeg. Streaming a file needs the decoder and lives in StreamTranscribeCommand.cpp.
namespace vocalith::cli {

// Keys given in the environment are held in memory only, like the ones a sign-in fetches.
void loadSpeechKeysFromEnvironment()
{
    const QString openAI = trimmed(qEnvironmentVariable("OPENAI_API_KEY"));
    if (!openAI.isEmpty()) {
        InMemoryAPIKeyProvider::shared().setKey(openAI);
    }
    const QString deepgram = trimmed(qEnvironmentVariable("DEEPGRAM_API_KEY"));
    if (!deepgram.isEmpty()) {
        DeepgramKeyStore::shared().setKey(deepgram);
    }
}

std::optional<TranscribeArguments> parseTranscribeArguments(const QStringList& args)
{
    QString provider = QStringLiteral("openai");
    QString file;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--provider") && i + 1 < args.size()) {
            provider = args[++i].toLower();
        } else if (args[i].startsWith(QLatin1String("--provider="))) {
            provider = args[i].mid(11).toLower();
        } else if (file.isEmpty() && (!args[i].startsWith(QLatin1String("--")) || args[i] == QLatin1String("--"))) {
            file = args[i] == QLatin1String("--") ? args.value(++i) : args[i];
        } else {
            return std::nullopt;
        }
    }
    const std::optional<TranscriptionProvider> chosen = transcriptionProviderFromRaw(provider);
    if (file.isEmpty() || !chosen) {
        return std::nullopt;
    }
    return TranscribeArguments{*chosen, file};
}

int transcribeUsage()
{
    std::fputs("usage: vocalith transcribe [--provider openai|deepgram] FILE\n", stderr);
    return 2;
}

int runUploadTranscription(const QString& file)
{
    loadSpeechKeysFromEnvironment();
    NetworkHTTPSession session;
    const AppConfig config =
        AppConfig::load(InMemoryAPIKeyProvider::shared(), TranscriptionProvider::openAI, DeepgramKeyStore::shared());
    OpenAITranscriptionClient client(config, session);
    return speech::printOutcome(speech::runToCompletion(client.transcribe(file)));
}

}  // namespace vocalith::cli
