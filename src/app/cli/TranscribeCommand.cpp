#include "Commands.h"

#include "AppConfig.h"
#include "AudioFileDecoder.h"
#include "DeepgramKeyStore.h"
#include "DeepgramStreamingClient.h"
#include "InMemoryAPIKeyProvider.h"
#include "NetworkHTTPSession.h"
#include "OpenAITranscriptionClient.h"
#include "SpeechCommandLine.h"
#include "Text.h"

#include <QFileInfo>

#include <cstdio>

namespace vocalith::cli {

namespace {

// What one 4096-frame capture block at 48 kHz becomes at 16 kHz: 1365 frames of 2 bytes.
constexpr qsizetype streamingChunkBytes = 1365 * 2;

void loadKeysFromEnvironment()
{
    const QString openAI = qEnvironmentVariable("OPENAI_API_KEY");
    if (!isBlank(openAI)) {
        InMemoryAPIKeyProvider::shared().setKey(openAI);
    }
    const QString deepgram = qEnvironmentVariable("DEEPGRAM_API_KEY");
    if (!isBlank(deepgram)) {
        DeepgramKeyStore::shared().setKey(deepgram);
    }
}

QCoro::Task<Result<QString>> streamToDeepgram(QByteArray pcm)
{
    DeepgramStreamingClient client(DeepgramKeyStore::shared());
    auto chunks = AsyncStream<QByteArray>::create();
    auto events = client.transcribeStream(chunks);
    for (qsizetype offset = 0; offset < pcm.size(); offset += streamingChunkBytes) {
        chunks->push(pcm.mid(offset, streamingChunkBytes));
    }
    chunks->finish();
    // The whole file is captured already: let every chunk go out before the stream is closed.
    co_await client.waitForAudioSent();
    Result<QString> transcript = co_await client.finalize();
    co_return transcript;
}

int usage()
{
    std::fputs("usage: vocalith transcribe [--provider openai|deepgram] FILE\n", stderr);
    return 2;
}

}  // namespace

int runTranscribe(const QStringList& args)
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
            return usage();
        }
    }
    if (file.isEmpty() || (provider != QLatin1String("openai") && provider != QLatin1String("deepgram"))) {
        return usage();
    }
    loadKeysFromEnvironment();

    if (provider == QLatin1String("openai")) {
        NetworkHTTPSession session;
        const AppConfig config = AppConfig::load(InMemoryAPIKeyProvider::shared(), TranscriptionProvider::openAI,
                                                 DeepgramKeyStore::shared());
        OpenAITranscriptionClient client(config, session);
        return speech::printOutcome(speech::runToCompletion(client.transcribe(file)));
    }

    if (isBlank(DeepgramKeyStore::shared().currentDeepgramKey())) {
        return speech::printOutcome(DeepgramStreamingClient::error(DeepgramTranscriptionError::invalidAPIKey));
    }
    Result<QByteArray> pcm = decodeAudioFileToPCM16kMono(QFileInfo(file).absoluteFilePath());
    if (!pcm) {
        return speech::printOutcome(pcm.error());
    }
    return speech::printOutcome(speech::runToCompletion(streamToDeepgram(std::move(pcm).value())));
}

}  // namespace vocalith::cli
