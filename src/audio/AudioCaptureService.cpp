/*
 * Runs one recording at a time, from the microphone to an encoded file. `start` creates the file,
 * opens the input and hands the encoder its descriptor; from then on each block of audio updates
 * the meter values and goes to the encoder. `stop` closes the input before it finishes the
 * encoder, so the last blocks are still written. m_recording being set is what counts as
 * recording; it belongs to m_controlMutex, while m_mutex guards just the figures that other
 * threads read.
 */
#include "audio/AudioCaptureService.h"

#include "audio/AacFileEncoder.h"
#include "audio/AudioCaptureError.h"
#include "audio/InputLevel.h"
#include "audio/PulseAudioInput.h"
#include "audio/RecordingFile.h"
#include "core/SystemLog.h"

#include <atomic>

#include <unistd.h>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("AudioCaptureService"));
    return instance;
}

}  // namespace

// Every path that drops a Recording closes `input` first, because closing can still hand blocks to
// `encoder` and set `failure`.
struct AudioCaptureService::Recording {
    QString path;
    AacFileEncoder encoder;
    PulseAudioInput input;
    // The first encoding failure; written on the capture thread, read after it has stopped.
    std::optional<Error> failure;
};

AudioCaptureService::AudioCaptureService() = default;

AudioCaptureService::~AudioCaptureService()
{
    std::lock_guard control(m_controlMutex);
    if (m_recording) {
        m_recording->input.close();
        RecordingFile::remove(m_recording->path);
        log().info(u"Recording discarded: the capture was released while recording");
    }
}

Result<void> AudioCaptureService::start()
{
    std::lock_guard control(m_controlMutex);
    if (m_recording) {
        return makeAudioCaptureError(AudioCaptureError::alreadyRecording);
    }
    // From here the file exists on disk, so every later failure goes through `discard` to remove
    // it.
    Result<RecordingFile> file = RecordingFile::create(QStringLiteral("vocalith-"), QStringLiteral("m4a"));
    if (!file.ok()) {
        log().error(u"Recording not started: %1", {pub(file.error().description)});
        return file.error();
    }
    auto recording = std::make_unique<Recording>();
    recording->path = file.value().path;
    const int fd = file.value().fd;
    bool encoderHasFile = false;  // from then on the encoder closes the descriptor
    // Closing the descriptor after the encoder has taken it would close it twice, and the number
    // might by then belong to another file. It is closed here only when `open` failed before
    // calling `prepare`, for example with no server to reach.
    const auto discard = [&](const Error& error) -> Result<void> {
        recording->input.close();
        if (!encoderHasFile) {
            ::close(fd);
        }
        RecordingFile::remove(recording->path);
        log().error(u"Recording not started: %1 %2", {pub(error.description), pub(error.message)});
        return error;
    };
    {
        // Without this reset the level would begin at the last reading of the previous recording.
        std::lock_guard lock(m_mutex);
        m_averagePowerDb = silencePowerDb;
        m_peakPowerDb = silencePowerDb;
    }
    // The callbacks keep this plain pointer; it stays valid when the unique_ptr moves into
    // m_recording, since the Recording itself does not move.
    Recording* target = recording.get();
    PulseAudioInput::Options options;
    // Asking for the encoder's own rate and one channel lets the blocks go to it unconverted.
    options.sampleRate = AacFileEncoder::sampleRate;
    options.channels = 1;
    options.streamName = QStringLiteral("Dictation");
    // The encoder is set up once the stream runs: the microphone's first audio waits in the
    // server's buffer meanwhile instead of after it, so the press reaches the first word sooner.
    options.prepare = [target, fd, &encoderHasFile](const AudioInputFormat&) {
        encoderHasFile = true;
        return target->encoder.open(fd);
    };
    Result<AudioInputFormat> opened =
        recording->input.open(options, [this, target](const float* samples, qint64 frames) {
            const PowerReading power = measurePower(samples, frames, 1);
            {
                std::lock_guard lock(m_mutex);
                m_averagePowerDb = power.averagePowerDb;
                m_peakPowerDb = power.peakPowerDb;
            }
            // After the first failure the meter goes on, but nothing more reaches the encoder.
            if (target->failure) {
                return;
            }
            if (Result<void> written = target->encoder.write(samples, frames); !written.ok()) {
                target->failure = written.error();
                log().error(u"Recording failed: %1", {pub(written.error().description)});
            }
        });
    if (!opened.ok()) {
        return discard(opened.error());
    }

    m_recording = std::move(recording);
    std::lock_guard lock(m_mutex);
    m_recordingActive = true;
    return {};
}

Result<QString> AudioCaptureService::stop()
{
    std::lock_guard control(m_controlMutex);
    if (!m_recording) {
        return makeAudioCaptureError(AudioCaptureError::notRecording);
    }
    // Taken out of the member at once, so that whatever happens below, the next `start` finds no
    // recording.
    std::unique_ptr<Recording> recording = std::move(m_recording);
    {
        // The lock must be released before `close`: the handler takes m_mutex too, and `close` may
        // run it on this very thread.
        std::lock_guard lock(m_mutex);
        m_recordingActive = false;
    }
    recording->input.close();  // hands on audio as it arrives, so nothing is held back
    {
        std::lock_guard lock(m_mutex);
        m_lastFirstAudioFrameTime = recording->input.firstAudioTime();
    }
    // A lost microphone is not a failure of `stop`: what arrived before the loss is still finished
    // and returned.
    if (recording->input.lost()) {
        log().error(u"Recording cut short: %1", {pub(recording->input.failureText())});
    }

    // After a failed write the encoder is not finished; that first error is the one returned, and
    // the partial file is removed.
    Result<void> finished = recording->failure ? Result<void>(*recording->failure) : recording->encoder.finish();
    if (!finished.ok()) {
        RecordingFile::remove(recording->path);
        log().error(u"Recording lost: %1", {pub(finished.error().description)});
        return finished.error();
    }
    std::lock_guard lock(m_mutex);
    m_lastRecordingFrames = recording->encoder.framesWritten();
    return recording->path;
}

std::optional<float> AudioCaptureService::currentNormalizedInputLevel()
{
    std::lock_guard lock(m_mutex);
    if (!m_recordingActive) {
        return std::nullopt;
    }
    return normalizedLevel(m_averagePowerDb, m_peakPowerDb);
}

qint64 AudioCaptureService::firstAudioFrameTime() const
{
    std::lock_guard lock(m_mutex);
    return m_lastFirstAudioFrameTime;
}

qint64 AudioCaptureService::lastRecordingFrames() const
{
    std::lock_guard lock(m_mutex);
    return m_lastRecordingFrames;
}

}  // namespace vocalith
