#pragma once

#include "core/Result.h"
#include "core/TranscriptionProvider.h"

#include <QStringList>

#include <optional>

namespace vocalith::cli {

// Commands that need no display. Each takes the arguments after its name and returns the
// process's exit status; output goes to standard output, failures to standard error.
int runTranscribe(const QStringList& args);  // vocalith transcribe [--provider openai|deepgram] FILE
int runEdit(const QStringList& args);        // vocalith edit --instruction TEXT  (selection on stdin)
int runRecord(const QStringList& args);      // vocalith record [--streaming] --seconds N
int runDoctor(const QStringList& args);      // vocalith doctor
int runCallback(const QString& url);         // vocalith vocalith://auth/callback?...
int runConfig(const QStringList& args);      // vocalith config [list | get NAME | set NAME VALUE | unset NAME]
int runKey(const QStringList& args);         // vocalith key set|remove openai|deepgram, key status
int runHistory(const QStringList& args);     // vocalith history [N]
int runRetry(const QStringList& args);       // vocalith retry

// The parts of `transcribe`, so that the lean front can run an upload without the decoder.
struct TranscribeArguments {
    TranscriptionProvider provider;
    QString file;
};
std::optional<TranscribeArguments> parseTranscribeArguments(const QStringList& args);  // none: usage error
int transcribeUsage();
int runUploadTranscription(const QString& file);    // OpenAI: the file as it is
int runStreamedTranscription(const QString& file);  // Deepgram: decoded and streamed
void loadSpeechKeysFromEnvironment();

// A service's answer printed as speech::printOutcome does, its text as typing would have it
// (typableText): a transcript may carry what a terminal takes for commands (an escape sequence
// that retitles it or rewrites the screen) or bidirectional overrides that hide what it says.
int printServiceAnswer(const Result<QString>& answer);

}  // namespace vocalith::cli
