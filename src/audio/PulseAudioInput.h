#pragma once

#include "core/Result.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace vocalith {

// The sample format a capture delivers: interleaved 32-bit float frames.
struct AudioInputFormat {
    int sampleRate = 0;
    int channels = 0;
};

// A record stream from the PulseAudio server's default source, served by a capture thread of
// its own (libpulse's threaded main loop). The handler runs on that thread, one call at a time;
// it must not call back into the input.
class PulseAudioInput {
public:
    using BlockHandler = std::function<void(const float* samples, qint64 frames)>;

    struct Options {
        int sampleRate = 0;      // 0: the source's own rate
        int channels = 0;        // 0: the source's own channel count
        qint64 blockFrames = 0;  // 0: hand on audio as it arrives; else blocks of exactly this many frames
        QString streamName;
        // Runs once the stream's format is known, before the first block is handed on; an
        // error from it makes `open` fail with that error.
        std::function<Result<void>(const AudioInputFormat&)> prepare;
    };

    PulseAudioInput();
    ~PulseAudioInput();
    PulseAudioInput(const PulseAudioInput&) = delete;
    PulseAudioInput& operator=(const PulseAudioInput&) = delete;

    // Connects and starts capturing. Fails with AudioCaptureError::failedToStart whose message
    // says why (no server, no source, refused stream), or with the error of `prepare`; nothing
    // is left running then.
    Result<AudioInputFormat> open(const Options& options, BlockHandler handler);
    // The instant the first sample of this stream was captured (its block's arrival less the
    // block's length), in CLOCK_MONOTONIC nanoseconds; 0 until audio has arrived.
    qint64 firstAudioTime() const;

    // Stops capturing; the handler is never called again once `close` returns. Returns the audio
    // held back for an unfinished block (interleaved frames), which is still part of the capture.
    std::vector<float> close();

    // The source every input of this process records from from now on (a PulseAudio source
    // name); "" for the server's default. A named source that is not there (unplugged) is
    // passed over for the default until it comes back. Any thread.
    static void setPreferredSource(const QString& name);
    static QString preferredSource();

    // Set once the server or the source went away while capturing; `failureText` says how.
    bool lost() const;
    QString failureText() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vocalith
