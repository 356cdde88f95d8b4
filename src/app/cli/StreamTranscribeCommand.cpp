/*
 * Transcribes a file by streaming it to Deepgram, and chooses between that and the upload for the
 * transcribe command. runStreamedTranscription checks for a key, decodes the file to PCM in memory
 * and runs streamToDeepgram to completion. That coroutine cuts the samples into chunks, queues
 * them for the client and awaits the final transcript.
 */
#include "app/cli/Commands.h"

#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "audio/AudioFileDecoder.h"
#include "core/Preferences.h"
#include "core/Text.h"
#include "speech/DeepgramStreamingClient.h"
#include "speech/SpeechCommandLine.h"

#include <QFileInfo>
#include <QSettings>

namespace vocalith::cli {

namespace {

// What one 4096-frame capture block at 48 kHz becomes at 16 kHz: 1365 frames of 2 bytes.
constexpr qsizetype streamingChunkBytes = 1365 * 2;

// Takes pcm by value, so that the coroutine owns the samples while it is suspended.
QCoro::Task<Result<QString>> streamToDeepgram(QByteArray pcm)
{
    DeepgramStreamingClient client(DeepgramKeyStore::shared());
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    const Preferences preferences(settings);
    DeepgramListenOptions listen;
    listen.language = preferences.language();
    listen.vocabulary = preferences.vocabulary();
    client.setListenOptions(std::move(listen));
    auto chunks = AsyncStream<QByteArray>::create();
    auto events = client.transcribeStream(chunks);
    // mid() stops at the end of the data, so the last chunk may be shorter: 6000 bytes go out as
    // 2730, 2730 and 540. Empty audio pushes no chunk.
    for (qsizetype offset = 0; offset < pcm.size(); offset += streamingChunkBytes) {
        chunks->push(pcm.mid(offset, streamingChunkBytes));
    }
    // Marks the end of the queue; nothing may be pushed after it.
    chunks->finish();
    // The whole file is captured already: let every chunk go out before the stream is closed.
    co_await client.waitForAudioSent();
    Result<QString> transcript = co_await client.finalize();
    co_return transcript;
}

}  // namespace

int runStreamedTranscription(const QString& file)
{
    loadSpeechKeysFromEnvironment();
    // Checked before the decoding, so that a missing key is reported without working through a
    // long file first.
    if (isBlank(DeepgramKeyStore::shared().currentDeepgramKey())) {
        return speech::printOutcome(DeepgramStreamingClient::error(DeepgramTranscriptionError::invalidAPIKey));
    }
    Result<QByteArray> pcm = decodeAudioFileToPCM16kMono(QFileInfo(file).absoluteFilePath());
    if (!pcm) {
        return speech::printOutcome(pcm.error());
    }
    return printServiceAnswer(speech::runToCompletion(streamToDeepgram(std::move(pcm).value())));
}

int runTranscribe(const QStringList& args)
{
    const std::optional<TranscribeArguments> parsed = parseTranscribeArguments(args);
    if (!parsed) {
        return transcribeUsage();
    }
    // The provider is OpenAI unless the arguments name another, so a plain "transcribe FILE" is
    // uploaded.
    return parsed->provider == TranscriptionProvider::openAI ? runUploadTranscription(parsed->file)
                                                             : runStreamedTranscription(parsed->file);
}

}  // namespace vocalith::cli
