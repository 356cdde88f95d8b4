#include "app/cli/Commands.h"

#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "core/AppConfig.h"
#include "core/Preferences.h"
#include "core/Text.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAITranscriptionClient.h"
#include "speech/SpeechCommandLine.h"

#include <QSettings>

#include <cstdio>

// Only the upload lives here: this file is linked into the lean `vocalith` front, which must not
// pull in FFmpeg. Streaming a file needs the decoder and lives in StreamTranscribeCommand.cpp.
namespace vocalith::cli {

// Keys given in the environment are held in memory only, below a sign-in's and the keyring's.
void loadSpeechKeysFromEnvironment()
{
    using Source = InMemoryKeyStore::Source;
    InMemoryAPIKeyProvider::shared().setKey(Source::environment, trimmed(qEnvironmentVariable("OPENAI_API_KEY")));
    DeepgramKeyStore::shared().setKey(Source::environment, trimmed(qEnvironmentVariable("DEEPGRAM_API_KEY")));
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
    AppConfig config =
        AppConfig::load(InMemoryAPIKeyProvider::shared(), TranscriptionProvider::openAI, DeepgramKeyStore::shared());
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    Preferences(settings).applyTo(config);
    OpenAITranscriptionClient client(config, session);
    return printServiceAnswer(speech::runToCompletion(client.transcribe(file)));
}

}  // namespace vocalith::cli
