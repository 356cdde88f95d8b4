// Building the transcription upload for a 1 MB and a 20 MB recording.
#include "speech/OpenAITranscriptionClient.h"

#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Writes a recording of the given size to a temporary directory, then times only the building of
// the multipart body from its path. The argument counts units of 1024 * 1024 bytes, so 20 means
// 20971520 bytes.
void buildMultipartBody(benchmark::State& state)
{
    const qint64 size = state.range(0) * 1024 * 1024;
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("recording.m4a"));
    {
        // The inner scope closes the file, flushing its buffer, before the body is built.
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray(size, '\x5a'));
    }
    const QString boundary = QStringLiteral("Boundary-00000000-0000-0000-0000-000000000000");
    for (auto _ : state) {
        auto body = vocalith::OpenAITranscriptionClient::makeMultipartBody(
            path, boundary, QStringLiteral("gpt-4o-mini-transcribe"), QStringLiteral("en"));
        benchmark::DoNotOptimize(body.value().constData());
    }
    // Throughput counts the recording's bytes, not the multipart framing.
    state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

BENCHMARK(buildMultipartBody)->Arg(1)->Arg(20)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
