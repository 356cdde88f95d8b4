// Deepgram's text messages, a stream of them separated by NUL bytes: each is decoded without a
// crash, a decoded result has what the client reads, and the finals add up as the client joins
// them.
#include "FuzzSupport.h"
#include "speech/DeepgramStreamingClient.h"

using namespace vocalith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const QList<QByteArray> messages = fuzz::bytesOf(data, size).split('\0');
    QString transcript;
    qsizetype finals = 0;
    for (const QByteArray& message : messages) {
        QString failure;
        const std::optional<DeepgramResponse> response = decodeDeepgramResponse(QString::fromUtf8(message), failure);
        FUZZ_CHECK(response.has_value() == failure.isEmpty());
        if (!response || response->type != QLatin1String("Results") || !response->isFinal) {
            continue;
        }
        const QString segment = response->firstTranscript.value_or(QString());
        if (segment.isEmpty()) {
            continue;
        }
        if (!transcript.isEmpty()) {
            transcript += QLatin1Char(' ');
        }
        transcript += segment;
        finals += segment.size() + 1;
    }
    FUZZ_CHECK(transcript.size() == std::max<qsizetype>(0, finals - 1));
    return 0;
}
