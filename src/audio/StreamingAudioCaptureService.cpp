/*
 * Runs one live capture at a time and sends its audio both to a WAV file and to a chunk stream.
 * `start` builds a Capture whose input calls `processBlock` on the capture thread; that measures
 * the level, resamples and passes the chunk to `handOn`, which writes and pushes it. `stop` closes
 * the input first and then sends the remainder down the same path from its own thread. Where both
 * mutexes are needed, m_controlMutex is taken before m_mutex.
 */
#include "audio/StreamingAudioCaptureService.h"

#include "audio/AudioCaptureError.h"
#include "audio/InputLevel.h"
#include "audio/PcmResampler.h"
#include "audio/PulseAudioInput.h"
#include "audio/RecordingFile.h"
#include "audio/WavFileWriter.h"
#include "core/SystemLog.h"

#include <algorithm>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("StreamingAudioCaptureService"));
    return instance;
}

}  // namespace

// All that belongs to one recording. Members are destroyed in reverse order, so the input goes
// before the resampler and the file that its handler uses; keep `input` declared after them.
struct StreamingAudioCaptureService::Capture {
    QString path;
    WavFileWriter file;
    PcmResampler resampler;
    PulseAudioInput input;
    AudioInputFormat format;
    bool writeFailureLogged = false;  // capture thread only
};

StreamingAudioCaptureService::StreamingAudioCaptureService() = default;

StreamingAudioCaptureService::~StreamingAudioCaptureService()
{
    std::lock_guard control(m_controlMutex);
    if (m_capture) {
        // Closing the input first ends the handler calls, so nothing uses the Capture or the
        // stream while they are torn down. m_mutex is not held yet, because a block still in
        // progress may need it.
        m_capture->input.close();
        RecordingFile::remove(m_capture->path);
    }
    std::lock_guard lock(m_mutex);
    if (m_continuation) {
        m_continuation->finish();
    }
}

Result<void> StreamingAudioCaptureService::start()
{
    std::lock_guard control(m_controlMutex);
    if (m_capture) {
        return makeAudioCaptureError(AudioCaptureError::alreadyRecording);
    }
    Result<RecordingFile> file = RecordingFile::create(QStringLiteral("vocalith-stream-"), QStringLiteral("wav"));
    if (!file.ok()) {
        log().error(u"Streaming capture not started: %1", {pub(file.error().description)});
        return file.error();
    }
    auto capture = std::make_unique<Capture>();
    capture->path = file.value().path;
    // Undoes a failed start. The descriptor is closed when `capture` goes out of scope, as the
    // file writer owns it from its `open` on, even if writing the header failed.
    const auto discard = [&capture](const Error& error) -> Result<void> {
        capture->input.close();
        RecordingFile::remove(capture->path);
        log().error(u"Streaming capture not started: %1 %2", {pub(error.description), pub(error.message)});
        return error;
    };
    if (Result<void> opened = capture->file.open(file.value().fd, targetSampleRate); !opened.ok()) {
        return discard(opened.error());
    }
    {
        std::lock_guard lock(m_mutex);
        m_latestLevel = 0;
    }
    // The capture thread can deliver blocks before `start` has stored m_capture, so the handler
    // gets a plain pointer to the Capture. Moving the unique_ptr later leaves that address
    // unchanged.
    Capture* target = capture.get();
    PulseAudioInput::Options options;
    options.blockFrames = bufferSize;
    options.streamName = QStringLiteral("Live dictation");
    // Runs before the first block, so `processBlock` finds the channel count set and the resampler
    // open.
    options.prepare = [target](const AudioInputFormat& format) {
        target->format = format;
        return target->resampler.open(format.sampleRate, format.channels);
    };
    Result<AudioInputFormat> opened = capture->input.open(
        options, [this, target](const float* samples, qint64 frames) { processBlock(*target, samples, frames); });
    if (!opened.ok()) {
        return discard(opened.error());
    }
    // Reached only on success, so a failed start leaves m_capture empty and `start` can be called
    // again.
    m_capture = std::move(capture);
    std::lock_guard lock(m_mutex);
    m_capturing = true;
    return {};
}

void StreamingAudioCaptureService::processBlock(Capture& capture, const float* samples, qint64 frames)
{
    const float level = computeLevel(samples, frames, capture.format.channels);
    {
        std::lock_guard lock(m_mutex);
        m_latestLevel = level;
    }
    // The resampler may hold samples back, so a block need not yield a chunk at once; `handOn`
    // skips an empty one.
    handOn(capture, capture.resampler.convert(samples, frames));
}

void StreamingAudioCaptureService::handOn(Capture& capture, const QByteArray& chunk)
{
    if (chunk.isEmpty()) {
        return;
    }
    if (Result<void> written = capture.file.append(chunk); !written.ok() && !capture.writeFailureLogged) {
        // The live transcript does not depend on the file, so capturing goes on.
        capture.writeFailureLogged = true;
        log().error(u"Streaming capture file write failed: %1", {pub(written.error().description)});
    }
    // The pointer is copied under the lock and pushed to outside it, so m_mutex is never held
    // during a push. The copy keeps the stream alive if `pcmChunkStream` replaces it meanwhile.
    AsyncStream<QByteArray>::Pointer continuation;
    {
        std::lock_guard lock(m_mutex);
        continuation = m_continuation;
    }
    if (continuation) {
        continuation->push(chunk);
    }
}

AsyncStream<QByteArray>::Pointer StreamingAudioCaptureService::pcmChunkStream()
{
    auto stream = AsyncStream<QByteArray>::create();
    AsyncStream<QByteArray>::Pointer replaced;
    {
        std::lock_guard lock(m_mutex);
        // Independent of m_capture: a stream requested before `start` is kept and receives the
        // capture from its first chunk.
        replaced = std::exchange(m_continuation, stream);
    }
    if (replaced) {
        replaced->finish();
    }
    return stream;
}

Result<QString> StreamingAudioCaptureService::stop()
{
    std::lock_guard control(m_controlMutex);
    if (!m_capture) {
        return makeAudioCaptureError(AudioCaptureError::notRecording);
    }
    std::unique_ptr<Capture> capture = std::move(m_capture);
    // The last, shorter block and what the converter's filter holds back are still speech:
    // they go on as one final chunk.
    const std::vector<float> rest = capture->input.close();
    // The vector counts single samples, not frames: 2000 floats in stereo are 1000 frames. The
    // lower bound of 1 avoids a division by zero while no format is known.
    const auto restFrames = static_cast<qint64>(rest.size()) / std::max(capture->format.channels, 1);
    // Once `close` has returned no handler runs, so this thread may use the resampler and the
    // file. `convert` must come before `flush`, which empties the filter after the last input.
    handOn(*capture, capture->resampler.convert(rest.data(), restFrames) + capture->resampler.flush());
    if (capture->input.lost()) {
        log().error(u"Streaming capture cut short: %1", {pub(capture->input.failureText())});
    }

    AsyncStream<QByteArray>::Pointer continuation;
    {
        std::lock_guard lock(m_mutex);
        continuation = std::exchange(m_continuation, nullptr);
        m_capturing = false;
        // Set only here, so during a capture `firstAudioFrameTime` still gives the value of the
        // previous one, or 0 if there was none.
        m_lastFirstAudioFrameTime = capture->input.firstAudioTime();
        m_latestLevel = 0;
    }
    if (continuation) {
        continuation->finish();
    }
    if (Result<void> finished = capture->file.finish(); !finished.ok()) {
        log().error(u"Streaming capture file incomplete: %1", {pub(finished.error().description)});
    }
    // The path is returned even if completing the file failed, which is only logged; the caller
    // then owns the file on disk.
    return capture->path;
}

qint64 StreamingAudioCaptureService::firstAudioFrameTime() const
{
    std::lock_guard lock(m_mutex);
    return m_lastFirstAudioFrameTime;
}

std::optional<float> StreamingAudioCaptureService::currentNormalizedInputLevel()
{
    std::lock_guard lock(m_mutex);
    // Tells "not capturing" apart from a silent input, which reports a level of 0.
    if (!m_capturing) {
        return std::nullopt;
    }
    return m_latestLevel;
}

}  // namespace vocalith
