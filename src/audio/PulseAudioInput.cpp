/*
 * Captures float audio from a PulseAudio server on the thread of a threaded main loop. `open`
 * connects the context and then the stream, waiting for each state change with the loop's lock
 * held, and only afterwards lets blocks flow. From then on the read callback takes fragments off
 * the stream and `deliver` passes them to the handler, cut into fixed blocks if asked for. `close`
 * drains what has already arrived, tears everything down and returns an unfinished block. The loss
 * flag, its text and the first audio time outlive `close` and last until the next `open`.
 */
#include "audio/PulseAudioInput.h"

#include "audio/AudioCaptureError.h"
#include "core/DictationTiming.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

namespace vocalith {

namespace {

// How long connecting to the server and starting the stream may take before we give up.
constexpr pa_usec_t setupTimeout = 5 * PA_USEC_PER_SEC;
// Small fragments keep the meter fresh and lose little when the stream is stopped.
constexpr pa_usec_t fragmentDuration = 20 * PA_USEC_PER_MSEC;

QString pulseErrorText(pa_context* context)
{
    return QString::fromUtf8(pa_strerror(pa_context_errno(context)));
}

// Shared by all inputs of the process and read during `open`, so a change takes effect with the
// next one.
std::mutex preferredSourceMutex;
QString preferredSourceName;

// Lives on the stack of `open`, which cancels the operation before the lookup goes out of scope.
struct SourceLookup {
    pa_threaded_mainloop* mainloop = nullptr;
    bool found = false;
    bool done = false;
};

// Called once for a matching source and then once more with a non-zero `eol`, negative on an
// error. Only that last call ends the wait, so an error leaves `found` false and the default
// source is used.
void onSourceInfo(pa_context*, const pa_source_info* info, int eol, void* userdata)
{
    auto* lookup = static_cast<SourceLookup*>(userdata);
    if (eol == 0 && info != nullptr) {
        lookup->found = true;
        return;
    }
    lookup->done = true;
    pa_threaded_mainloop_signal(lookup->mainloop, 0);
}

}  // namespace

// The callbacks hold a plain pointer to this object, so it must stay at one address and outlive
// the main loop.
struct PulseAudioInput::State {
    pa_threaded_mainloop* mainloop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    pa_time_event* timeout = nullptr;
    bool timedOut = false;  // under the main loop's lock

    BlockHandler handler;
    int channels = 1;
    int sampleRate = 0;
    std::atomic<qint64> firstAudioAt{0};
    // 0 hands fragments on in whatever size they arrive.
    qint64 blockFrames = 0;
    std::vector<float> pending;  // an unfinished block; touched by the capture thread, then by `close`
    qint64 pendingFrames = 0;

    std::mutex readyMutex;
    bool ready = false;  // under readyMutex: the format below is set and blocks may flow
    // Set only once `open` has succeeded, so that failures while connecting are returned by `open`
    // and not recorded as a loss.
    std::atomic<bool> capturing{false};
    std::atomic<bool> lost{false};
    mutable std::mutex failureMutex;
    QString failure;

    void markLost(const QString& why)
    {
        // Only the first cause is kept: a dying connection can report through both the context and
        // the stream.
        if (!capturing.load() || lost.exchange(true)) {
            return;
        }
        std::lock_guard lock(failureMutex);
        failure = why;
    }

    // With blocks of 1024 frames and fragments of 882, the first fragment is only stored. The
    // second gives 142 frames to complete the block, which goes to the handler, and its other 740
    // become the start of the next one.
    void deliver(const float* samples, qint64 frames)
    {
        if (blockFrames == 0) {
            handler(samples, frames);
            return;
        }
        while (frames > 0) {
            const qint64 n = std::min(frames, blockFrames - pendingFrames);
            // A whole block with nothing pending goes out straight from the source, without a
            // copy.
            if (pendingFrames == 0 && n == blockFrames) {
                handler(samples, blockFrames);
            } else {
                std::copy_n(samples, n * channels, pending.begin() + pendingFrames * channels);
                pendingFrames += n;
                if (pendingFrames == blockFrames) {
                    pendingFrames = 0;
                    handler(pending.data(), blockFrames);
                }
            }
            samples += n * channels;
            frames -= n;
        }
    }

    // Runs with the main loop's lock held, either in the read callback or in `shutDown`.
    void readAvailable()
    {
        // Audio that arrives before `open` has taken the stream's format waits in the queue. The
        // mutex, not only the main loop's lock, orders what `open` set up before the first block.
        {
            // Returning before anything is peeked leaves the audio in the stream for a later call.
            std::lock_guard lock(readyMutex);
            if (!ready) {
                return;
            }
        }
        const size_t frameBytes = sizeof(float) * static_cast<size_t>(channels);
        std::vector<float> silence;
        while (pa_stream_readable_size(stream) > 0) {
            const void* data = nullptr;
            size_t bytes = 0;
            // An empty buffer has nothing to drop, so this leaves without reaching pa_stream_drop.
            if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) {
                return;
            }
            const qint64 frames = static_cast<qint64>(bytes / frameBytes);
            // 0 stands for no audio yet, so the time is taken from the first fragment alone. Its
            // samples were recorded before they arrived, so its duration is subtracted: 882 frames
            // at 44100 Hz put the start 20 ms back.
            if (firstAudioAt.load(std::memory_order_relaxed) == 0 && frames > 0 && sampleRate > 0) {
                firstAudioAt.store(monotonicNanoseconds() - frames * 1'000'000'000 / sampleRate,
                                   std::memory_order_relaxed);
            }
            if (data != nullptr) {
                deliver(static_cast<const float*>(data), frames);
            } else {
                // A hole in the server's buffer: keep the timeline with silence.
                silence.assign(static_cast<size_t>(frames) * static_cast<size_t>(channels), 0.0f);
                deliver(silence.data(), frames);
            }
            // Only after the delivery, because the peeked pointer is valid no longer than this.
            pa_stream_drop(stream);
        }
    }

    // Needs the main loop to be alive and locked. Clearing the pointer makes a second call do
    // nothing.
    void releaseTimeout()
    {
        if (timeout != nullptr) {
            pa_threaded_mainloop_get_api(mainloop)->time_free(timeout);
            timeout = nullptr;
        }
    }

    // Tears everything down; the handler is not called from the capture thread afterwards.
    void shutDown()
    {
        // Makes repeated calls harmless; `open`, `close` and the destructor all come through here.
        if (mainloop == nullptr) {
            return;
        }
        pa_threaded_mainloop_lock(mainloop);
        releaseTimeout();
        if (stream != nullptr) {
            // This last read calls the handler on the thread that is closing, so that thread must
            // not hold a lock the handler takes. If `open` never got as far as `ready`, nothing is
            // delivered.
            if (pa_stream_get_state(stream) == PA_STREAM_READY) {
                readAvailable();  // what the server has already sent us still counts
            }
            // The callbacks go first because disconnecting changes the state to terminated, which
            // onStreamState would record as a lost microphone while `capturing` is still true.
            pa_stream_set_read_callback(stream, nullptr, nullptr);
            pa_stream_set_state_callback(stream, nullptr, nullptr);
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
            stream = nullptr;
        }
        if (context != nullptr) {
            pa_context_set_state_callback(context, nullptr, nullptr);
            pa_context_disconnect(context);
            pa_context_unref(context);
            context = nullptr;
        }
        // Stopping waits for the loop's thread to end, and that thread may need the lock to get
        // there. For the same reason none of this may run on the loop's own thread, for example
        // from the handler.
        pa_threaded_mainloop_unlock(mainloop);
        pa_threaded_mainloop_stop(mainloop);
        pa_threaded_mainloop_free(mainloop);
        mainloop = nullptr;
        capturing = false;
        std::lock_guard lock(readyMutex);
        ready = false;
    }

    static void onContextState(pa_context* context, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            self->markLost(
                QStringLiteral("the connection to the PulseAudio server was lost (%1)").arg(pulseErrorText(context)));
        }
        // Signalled on every change, good or bad, since `open` sleeps until it can look at the
        // state again.
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }

    static void onStreamState(pa_stream* stream, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        const pa_stream_state_t state = pa_stream_get_state(stream);
        if (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) {
            self->markLost(
                QStringLiteral("the microphone went away (%1)").arg(pulseErrorText(pa_stream_get_context(stream))));
        }
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }

    static void onReadable(pa_stream*, size_t, void* userdata) { static_cast<State*>(userdata)->readAvailable(); }

    // Only raises the flag and wakes `open`, which does the tearing down on its own thread.
    static void onTimeout(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* userdata)
    {
        auto* self = static_cast<State*>(userdata);
        self->timedOut = true;
        pa_threaded_mainloop_signal(self->mainloop, 0);
    }
};

PulseAudioInput::PulseAudioInput() : m_state(std::make_unique<State>()) {}

PulseAudioInput::~PulseAudioInput()
{
    m_state->shutDown();
}

Result<AudioInputFormat> PulseAudioInput::open(const Options& options, BlockHandler handler)
{
    State& s = *m_state;
    // Reopening is allowed: the old stream ends first, so no callback is running while the fields
    // below are reset. An unfinished block of that stream is dropped.
    s.shutDown();
    s.lost = false;
    s.failure.clear();
    s.timedOut = false;
    s.handler = std::move(handler);
    s.blockFrames = options.blockFrames;
    s.pendingFrames = 0;
    s.firstAudioAt = 0;

    // Expects the loop's lock to be held and releases it, because `shutDown` cannot stop the
    // loop's thread while this one holds it. Callers build their error text beforehand, while the
    // context still exists.
    const auto failWith = [&s](const Error& error) -> Result<AudioInputFormat> {
        if (s.mainloop != nullptr) {
            pa_threaded_mainloop_unlock(s.mainloop);
        }
        s.shutDown();
        s.handler = nullptr;
        return error;
    };
    const auto fail = [&failWith](const QString& detail) {
        return failWith(makeAudioCaptureError(AudioCaptureError::failedToStart, detail));
    };

    s.mainloop = pa_threaded_mainloop_new();
    if (s.mainloop == nullptr) {
        return makeAudioCaptureError(AudioCaptureError::failedToStart,
                                     QStringLiteral("could not create the PulseAudio main loop"));
    }
    pa_proplist* properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Vocalith");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "app.vocalith.Vocalith");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, "audio-input-microphone");
    s.context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(s.mainloop), "Vocalith", properties);
    pa_proplist_free(properties);
    // The lock is not taken yet, so this failure frees the loop directly instead of going through
    // `fail`.
    if (s.context == nullptr) {
        pa_threaded_mainloop_free(s.mainloop);
        s.mainloop = nullptr;
        return makeAudioCaptureError(AudioCaptureError::failedToStart,
                                     QStringLiteral("could not create a PulseAudio context"));
    }
    pa_context_set_state_callback(s.context, &State::onContextState, &s);

    // Held until `open` returns, except inside pa_threaded_mainloop_wait, which gives it up while
    // sleeping. Callbacks can therefore run only during those waits, and no state change slips by
    // between a check and the wait after it.
    pa_threaded_mainloop_lock(s.mainloop);
    // Never start a sound server of our own: no server means no microphone.
    if (pa_context_connect(s.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail(QStringLiteral("cannot reach the PulseAudio server (%1)").arg(pulseErrorText(s.context)));
    }
    if (pa_threaded_mainloop_start(s.mainloop) < 0) {
        return fail(QStringLiteral("could not start the PulseAudio main loop"));
    }
    // One timer covers the connection, the source lookup and the start of the stream together.
    s.timeout = pa_context_rttime_new(s.context, pa_rtclock_now() + setupTimeout, &State::onTimeout, &s);

    // A wake-up does not say what changed, so the state is read again each time, and before the
    // first wait.
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(s.context);
        if (state == PA_CONTEXT_READY) {
            break;
        }
        if (!PA_CONTEXT_IS_GOOD(state)) {
            return fail(QStringLiteral("cannot reach the PulseAudio server (%1)").arg(pulseErrorText(s.context)));
        }
        if (s.timedOut) {
            return fail(QStringLiteral("the PulseAudio server did not answer"));
        }
        pa_threaded_mainloop_wait(s.mainloop);
    }

    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    // With no rate or channel count asked for, 48000 and 1 are just starting values: the flags
    // below let the server replace them with the device's own.
    sampleFormat.rate = options.sampleRate > 0 ? static_cast<uint32_t>(options.sampleRate) : 48000;
    sampleFormat.channels = options.channels > 0 ? static_cast<uint8_t>(options.channels) : 1;
    int flags = PA_STREAM_ADJUST_LATENCY;
    if (options.sampleRate <= 0) {
        flags |= PA_STREAM_FIX_RATE;
    }
    if (options.channels <= 0) {
        flags |= PA_STREAM_FIX_CHANNELS;
    }
    const QByteArray streamName = options.streamName.isEmpty() ? QByteArray("Dictation") : options.streamName.toUtf8();
    s.stream = pa_stream_new(s.context, streamName.constData(), &sampleFormat, nullptr);
    if (s.stream == nullptr) {
        return fail(QStringLiteral("could not create a record stream (%1)").arg(pulseErrorText(s.context)));
    }
    pa_stream_set_state_callback(s.stream, &State::onStreamState, &s);
    pa_stream_set_read_callback(s.stream, &State::onReadable, &s);

    // -1 leaves a value to the server. For recording the fragment size is what sets the pace: 20
    // ms of 44.1 kHz mono are 882 frames of 4 bytes, so 3528 bytes.
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    attributes.tlength = static_cast<uint32_t>(-1);
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(pa_usec_to_bytes(fragmentDuration, &sampleFormat));
    // The chosen source when it is there; otherwise the default source (nullptr), the one the
    // user chose in the desktop's sound settings.
    QByteArray source = preferredSource().toUtf8();
    // Looked up beforehand because connecting to a name that no longer exists would fail instead
    // of falling back.
    if (!source.isEmpty()) {
        SourceLookup lookup{s.mainloop};
        pa_operation* operation =
            pa_context_get_source_info_by_name(s.context, source.constData(), &onSourceInfo, &lookup);
        // A timeout here also leads to the default source, but the wait for the stream below then
        // sees the flag and fails, unless the stream is ready by that time.
        while (operation != nullptr && !lookup.done && !s.timedOut) {
            pa_threaded_mainloop_wait(s.mainloop);
        }
        if (operation != nullptr) {
            // After the cancel the callback can no longer write to `lookup`, which matters when
            // the wait ended by timeout.
            pa_operation_cancel(operation);
            pa_operation_unref(operation);
        }
        if (!lookup.found) {
            source.clear();
        }
    }
    if (pa_stream_connect_record(s.stream, source.isEmpty() ? nullptr : source.constData(), &attributes,
                                 static_cast<pa_stream_flags_t>(flags)) < 0) {
        return fail(QStringLiteral("the microphone refused to record (%1)").arg(pulseErrorText(s.context)));
    }
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(s.stream);
        if (state == PA_STREAM_READY) {
            break;
        }
        if (!PA_STREAM_IS_GOOD(state)) {
            return fail(QStringLiteral("no microphone is available (%1)").arg(pulseErrorText(s.context)));
        }
        if (s.timedOut) {
            return fail(QStringLiteral("the microphone did not start in time"));
        }
        pa_threaded_mainloop_wait(s.mainloop);
    }
    // Setup is over; the time `prepare` takes below does not count against the limit.
    s.releaseTimeout();

    // What the server settled on, which may differ from the request when the device's rate or
    // channels were asked for.
    const pa_sample_spec* actual = pa_stream_get_sample_spec(s.stream);
    // A channel count of 0 would make the frame size 0, and `readAvailable` divides by it.
    if (actual == nullptr || actual->format != PA_SAMPLE_FLOAT32NE || actual->channels == 0) {
        return fail(QStringLiteral("the microphone's sample format is not usable"));
    }
    // Taken after the loop's lock, the same order as in `readAvailable`.
    std::unique_lock readyLock(s.readyMutex);
    s.channels = actual->channels;
    s.sampleRate = static_cast<int>(actual->rate);
    if (s.blockFrames > 0) {
        s.pending.assign(static_cast<size_t>(s.blockFrames) * s.channels, 0.0f);
    }
    const AudioInputFormat format{static_cast<int>(actual->rate), static_cast<int>(actual->channels)};
    if (options.prepare) {
        if (Result<void> prepared = options.prepare(format); !prepared.ok()) {
            // `shutDown` locks readyMutex itself, so keeping it here would block this thread for
            // good.
            readyLock.unlock();
            return failWith(prepared.error());
        }
    }
    s.ready = true;
    readyLock.unlock();
    // Set before the loop's lock is released, so that a loss reported by the very next callback is
    // already recorded.
    s.capturing = true;
    pa_threaded_mainloop_unlock(s.mainloop);
    return format;
}

// The rest is interleaved and shorter than a block; it is empty when no block size was set or the
// last block came out even.
std::vector<float> PulseAudioInput::close()
{
    State& s = *m_state;
    s.shutDown();
    // Dropped only now, because `shutDown` may still have called it.
    s.handler = nullptr;
    std::vector<float> rest;
    if (s.pendingFrames > 0) {
        // The count goes back to 0, so a second `close` returns nothing. 740 pending frames of 2
        // channels make 1480 floats.
        const auto samples = static_cast<std::ptrdiff_t>(std::exchange(s.pendingFrames, 0) * s.channels);
        rest.assign(s.pending.begin(), s.pending.begin() + samples);
    }
    return rest;
}

// Stays 0 until audio has arrived; atomic, so it can be read while the capture runs.
qint64 PulseAudioInput::firstAudioTime() const
{
    return m_state->firstAudioAt.load(std::memory_order_relaxed);
}

void PulseAudioInput::setPreferredSource(const QString& name)
{
    std::lock_guard lock(preferredSourceMutex);
    preferredSourceName = name;
}

// Returns a copy, so the caller works with the name without holding the lock.
QString PulseAudioInput::preferredSource()
{
    std::lock_guard lock(preferredSourceMutex);
    return preferredSourceName;
}

bool PulseAudioInput::lost() const
{
    return m_state->lost.load();
}

QString PulseAudioInput::failureText() const
{
    std::lock_guard lock(m_state->failureMutex);
    return m_state->failure;
}

}  // namespace vocalith
