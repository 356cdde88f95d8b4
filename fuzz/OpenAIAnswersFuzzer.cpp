// OpenAI's answers to a transcription upload and to an edit request, with any status and body:
// no crash, and a text accepted is not empty.
#include "FuzzSupport.h"
#include "speech/OpenAIEditClient.h"
#include "speech/OpenAITranscriptionClient.h"

#include <QFile>
#include <QTemporaryDir>

using namespace vocalith;

namespace {

// Built once, as a function static of the fuzz target, so every input reads the same recording and
// configuration. The folder is a member because QTemporaryDir deletes it on destruction, and the
// recording must exist for each upload.
struct Fixture {
    QTemporaryDir scratch;
    QString recording;
    AppConfig config;

    Fixture()
    {
        recording = scratch.filePath(QStringLiteral("recording.m4a"));
        QFile file(recording);
        if (!file.open(QIODevice::WriteOnly) || file.write("not really AAC") < 0) {
            std::abort();
        }
        config.keyProvider = [] { return QStringLiteral("sk-fuzz"); };
        config.keyForOrigin = [](const QUrl&) { return QStringLiteral("sk-fuzz"); };
        config.model = QStringLiteral("whisper-1");
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    fuzz::ensureApplication();
    static Fixture fixture;
    fuzz::Input input(data, size);
    // The first byte picks the client by parity, the second the status and the third whether the
    // answer counts as HTTP: only 0xFF makes it a non-HTTP one. What is left is the body, so an
    // input starting 02, any byte, FF gives the transcription client a non-HTTP answer.
    const std::uint8_t call = input.byte();
    fuzz::AnsweringSession session;
    session.response.statusCode = fuzz::statusFrom(input.byte());
    session.response.isHTTP = input.byte() != 0xFF;
    session.response.body = input.rest();
    const QUrl origin(QStringLiteral("https://openai.invalid"));

    if (call % 2 == 0) {
        OpenAITranscriptionClient client(fixture.config, session, origin);
        const Result<QString> text = fuzz::resultOf(client.transcribe(fixture.recording));
        // An error passes; only a success holding nothing but whitespace fails the check.
        FUZZ_CHECK(!text || !text.value().trimmed().isEmpty());
    } else {
        // The request log goes nowhere: the answer is the point.
        OpenAIEditClient client(fixture.config, session, origin, QStringLiteral("/dev/null"));
        const Result<QString> edited = fuzz::resultOf(client.edit(QStringLiteral("selected"), QStringLiteral("fix")));
        FUZZ_CHECK(!edited || !edited.value().trimmed().isEmpty());
        (void)OpenAIEditClient::formattedJSONString(session.response.body);
    }
    return 0;
}
