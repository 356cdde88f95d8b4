/*
 * Reads back what transcription left on disk: runHistory prints records from the transcription
 * log, and runRetry sends the latest failed recording again. They meet in the log at
 * defaultLogPath, where a successful retry is written and from which history reads.
 */
#include "app/cli/Commands.h"

#include "account/DeepgramKeyStore.h"
#include "account/DeviceIdentityStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "account/KeyringKeyStore.h"
#include "core/AppConfig.h"
#include "core/FailedRecordingStore.h"
#include "core/FileTranscriptionLogStore.h"
#include "core/Preferences.h"
#include "core/TranscriptionHistory.h"
#include "desktop/TypingPlanner.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAITranscriptionClient.h"
#include "speech/SpeechCommandLine.h"

#include <QSettings>

#include <cstdio>

namespace vocalith::cli {

int runHistory(const QStringList& args)
{
    // Starts out true without arguments, so that the default of 10 passes the check below;
    // otherwise toInt decides it. "abc" fails on isNumber, "0" on the count.
    bool isNumber = args.isEmpty();
    const int count = args.isEmpty() ? 10 : args.first().toInt(&isNumber);
    if (args.size() > 1 || !isNumber || count < 1) {
        std::fputs("usage: vocalith history [N]   (the last N transcripts, 10 unless given, oldest first)\n", stderr);
        return 2;
    }
    const QList<TranscriptRecord> records = recentTranscripts(FileTranscriptionLogStore::defaultLogPath(), count);
    // Oldest first, so that the latest ends next to the prompt.
    for (auto it = records.crbegin(); it != records.crend(); ++it) {
        std::printf("%s  %s\n",
                    qUtf8Printable(it->timestamp.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                    qUtf8Printable(typableText(it->transcript)));
    }
    return 0;
}

int runRetry(const QStringList& args)
{
    if (!args.isEmpty()) {
        std::fputs("usage: vocalith retry   (sends the last recording whose transcription failed again)\n", stderr);
        return 2;
    }
    FailedRecordingStore store;
    const std::optional<QString> latest = store.latest();
    if (!latest) {
        std::fputs("vocalith retry: no failed recording is kept (they are kept for 24 hours).\n", stderr);
        return 1;
    }
    // The keys as the application takes them, short of a sign-in: the keyring's (when it runs),
    // then the environment's.
    loadSpeechKeysFromEnvironment();
    // The keyring's key is set under its own source and does not overwrite the environment's. A
    // keyring that is absent or cannot be read is passed over without a message, and the command
    // goes on with the keys it has.
    if (KeyringKeyStore::availability(false).available) {
        if (const Result<QString> own = KeyringKeyStore::readNow(TranscriptionProvider::openAI); own) {
            InMemoryAPIKeyProvider::shared().setKey(InMemoryKeyStore::Source::keyring, own.value());
        }
    }
    AppConfig config =
        AppConfig::load(InMemoryAPIKeyProvider::shared(), TranscriptionProvider::openAI, DeepgramKeyStore::shared());
    // The saved preferences go into the config before the client is built from it.
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    Preferences(settings).applyTo(config);
    OpenAITranscriptionClient client(config, NetworkHTTPSession::shared());
    const Result<QString> transcript = speech::runToCompletion(client.transcribe(*latest));
    // Only a success touches the two stores. After a failure the recording stays, so the command
    // can be run again. The transcript is logged before the recording is removed, so that an
    // interruption between the two steps does not lose both.
    if (transcript) {
        FileTranscriptionLogStore(FileTranscriptionLogStore::defaultLogPath()).persistSuccess(transcript.value(), 0);
        store.remove(*latest);
    }
    return printServiceAnswer(transcript);
}

}  // namespace vocalith::cli
