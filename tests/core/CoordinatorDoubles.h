/*
 * Stands in for the capture, transcription, editing, insertion and desktop services, with answers
 * the test chooses. A test passes a result to the constructor or sets public fields, the
 * coordinator calls the double, and the double records the call and returns the preset answer. The
 * doubles' getters hand back copies taken under the lock, so a test can read them while the
 * coordinator is still working. A Gate holds an asynchronous call at a known point, and Recorder
 * and LogCapture collect what comes out at the other end: published callbacks and log lines.
 */
#pragma once

// Test doubles of the services the dictation coordinator uses. They are called on the
// coordinator's thread and read by the test on the main thread, so each guards what it records
// with a mutex, and each notes whether it was ever called on the main thread.

#include "core/AsyncStream.h"
#include "core/CaptureInterfaces.h"
#include "core/DesktopInterfaces.h"
#include "core/DictationState.h"
#include "core/SpeechInterfaces.h"
#include "core/SystemLog.h"
#include "core/ThreadHop.h"
#include "core/TranscriptionLogPersisting.h"

#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace vocalith::test {

enum class AudioCaptureError { recordingFailed };
enum class OpenAITranscriptionError { httpError };
enum class TextInsertionServiceError { accessibilityNotTrusted };

}  // namespace vocalith::test

namespace vocalith {
// The specializations sit in vocalith, beside the primary template, so the test namespace is
// closed and reopened around them. Each gives its enum a domain name and an error category.
template <> struct ErrorDomainOf<test::AudioCaptureError> {
    static constexpr const char* name = "AudioCaptureError";
    static constexpr ErrorCategory category = ErrorCategory::audio;
};
template <> struct ErrorDomainOf<test::OpenAITranscriptionError> {
    static constexpr const char* name = "OpenAITranscriptionError";
    static constexpr ErrorCategory category = ErrorCategory::speech;
};
template <> struct ErrorDomainOf<test::TextInsertionServiceError> {
    static constexpr const char* name = "TextInsertionServiceError";
    static constexpr ErrorCategory category = ErrorCategory::insertion;
};
}  // namespace vocalith

namespace vocalith::test {

// The main thread is the one the application object lives in, so a QCoreApplication must exist
// before the first call.
inline bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Counts calls made on the main thread, where no service may be called by the coordinator.
struct ThreadCheck {
    std::atomic<int> callsOnMainThread{0};
    void note()
    {
        if (onMainThread()) {
            ++callsOnMainThread;
        }
    }
};

// A point where an asynchronous double waits until the test lets it go, resuming on the
// thread that awaited it (as real services do).
class Gate {
public:
    // Opening is permanent: later calls pass straight through. Taking the handle out with exchange
    // means a second open() finds no waiter and cannot resume the same coroutine twice.
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        if (m_waiter) {
            resumeLater(m_context, std::exchange(m_waiter, {}));
        }
    }

    // True once a coroutine is suspended here.
    bool waiting() const
    {
        std::lock_guard lock(m_mutex);
        return bool(m_waiter);
    }

    // Holds a plain pointer, so the gate must outlive every wait on it.
    struct Awaiter {
        Gate* gate;
        bool await_ready() const
        {
            std::lock_guard lock(gate->m_mutex);
            return gate->m_open;
        }
        bool await_suspend(std::coroutine_handle<> handle) const
        {
            std::lock_guard lock(gate->m_mutex);
            // open() can run between await_ready and this lock. Without the second check the
            // handle would be stored after the wake-up had passed and the coroutine would stay
            // suspended; returning false resumes it at once.
            if (gate->m_open) {
                return false;
            }
            // There is one slot, so only one coroutine may wait at a gate at a time; a second
            // would replace the first one's handle.
            gate->m_waiter = handle;
            gate->m_context = currentThreadContext();
            return true;
        }
        void await_resume() const {}
    };
    Awaiter pass() { return Awaiter{this}; }

private:
    mutable std::mutex m_mutex;
    bool m_open = false;
    std::coroutine_handle<> m_waiter;
    QObject* m_context = nullptr;
};

// Records no audio and puts nothing in the chunk stream by itself; it tracks starts, stops and
// files. Its stream lasts from one successful start() to the next and is finished by stop().
class FakeCapture : public StreamingAudioCapturing, public ThreadCheck {
public:
    // Each start makes a real file in `directory`, which stop hands over.
    FakeCapture(QString directory, QString name) : m_directory(std::move(directory)), m_name(std::move(name)) {}

    std::optional<Error> startError;
    std::optional<Error> stopError;

    Result<void> start() override
    {
        note();
        std::lock_guard lock(m_mutex);
        // Counted before the error check, so a failed start counts too and uses up a file number.
        // It leaves the file, running flag and stream as they were.
        ++m_starts;
        if (startError) {
            return *startError;
        }
        m_file = QStringLiteral("%1/%2-%3.wav").arg(m_directory, m_name).arg(m_starts);
        QFile file(m_file);
        file.open(QIODevice::WriteOnly);
        file.write("RIFF");
        m_running = true;
        m_chunks = AsyncStream<QByteArray>::create();
        return {};
    }

    Result<QString> stop() override
    {
        note();
        std::lock_guard lock(m_mutex);
        ++m_stops;
        m_running = false;
        // Finished before the error check, so a reader of the chunks ends even when stop fails.
        m_chunks->finish();
        if (stopError) {
            QFile::remove(m_file);  // a failed stop hands over nothing
            return *stopError;
        }
        return m_file;
    }

    std::optional<float> currentNormalizedInputLevel() override { return std::nullopt; }

    AsyncStream<QByteArray>::Pointer pcmChunkStream() override
    {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }

    int starts() const { return locked(m_starts); }
    int stops() const { return locked(m_stops); }
    bool running() const { return locked(m_running); }
    QString lastFile() const { return locked(m_file); }

private:
    // Takes the member by reference so that it is read under the lock; a by-value parameter would
    // be copied before the lock is taken.
    template <typename T> T locked(const T& value) const
    {
        std::lock_guard lock(m_mutex);
        return value;
    }

    QString m_directory;
    QString m_name;
    mutable std::mutex m_mutex;
    int m_starts = 0;
    int m_stops = 0;
    bool m_running = false;
    QString m_file;
    // Exists from construction, so stop() has a stream to finish even without an earlier start().
    AsyncStream<QByteArray>::Pointer m_chunks = AsyncStream<QByteArray>::create();
};

class FakeTranscriber : public Transcribing, public ThreadCheck {
public:
    explicit FakeTranscriber(Result<QString> result) : m_result(std::move(result)) {}
    Gate* gate = nullptr;  // when set, the call waits for it

    QCoro::Task<Result<QString>> transcribe(QString audioPath) override
    {
        note();
        {
            // The lock is released before the gate, so paths() and fileExisted() can be read while
            // the call is suspended.
            std::lock_guard lock(m_mutex);
            m_paths << audioPath;
            // Checked at the moment of the call, because the file may be gone by the time a test
            // looks. Entry i belongs to path i.
            m_fileExisted.push_back(QFile::exists(audioPath));
        }
        if (gate) {
            co_await gate->pass();
        }
        // g++ 12 moves from a member named in co_return: hand out a copy, every call the same.
        Result<QString> result = m_result;
        co_return result;
    }

    QStringList paths() const
    {
        std::lock_guard lock(m_mutex);
        return m_paths;
    }
    std::vector<bool> fileExisted() const
    {
        std::lock_guard lock(m_mutex);
        return m_fileExisted;
    }

private:
    Result<QString> m_result;
    mutable std::mutex m_mutex;
    QStringList m_paths;
    std::vector<bool> m_fileExisted;
};

// Leaves both ends of the exchange to the test: chunks() gives the audio stream it was handed and
// events() the one it returned. Neither affects the transcript, which finalize() takes from the
// constructor's result.
class FakeStreamingClient : public StreamingTranscribing, public ThreadCheck {
public:
    explicit FakeStreamingClient(Result<QString> result) : m_result(std::move(result)) {}

    AsyncStream<StreamingTranscriptEvent>::Pointer
    transcribeStream(AsyncStream<QByteArray>::Pointer audioChunks) override
    {
        note();
        std::lock_guard lock(m_mutex);
        m_chunks = std::move(audioChunks);
        m_events = AsyncStream<StreamingTranscriptEvent>::create();
        return m_events;
    }

    QCoro::Task<Result<QString>> finalize() override
    {
        note();
        {
            std::lock_guard lock(m_mutex);
            ++m_finalizes;
        }
        co_return m_result;
    }

    AsyncStream<StreamingTranscriptEvent>::Pointer events() const
    {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    AsyncStream<QByteArray>::Pointer chunks() const
    {
        std::lock_guard lock(m_mutex);
        return m_chunks;
    }
    int finalizes() const
    {
        std::lock_guard lock(m_mutex);
        return m_finalizes;
    }

private:
    Result<QString> m_result;
    mutable std::mutex m_mutex;
    AsyncStream<QByteArray>::Pointer m_chunks;
    AsyncStream<StreamingTranscriptEvent>::Pointer m_events;
    int m_finalizes = 0;
};

class FakeEditor : public TextEditing, public ThreadCheck {
public:
    explicit FakeEditor(Result<QString> result) : m_result(std::move(result)) {}

    QCoro::Task<Result<QString>> edit(QString selectedText, QString instructions) override
    {
        note();
        {
            std::lock_guard lock(m_mutex);
            m_calls.emplace_back(selectedText, instructions);
        }
        co_return m_result;
    }

    std::vector<std::pair<QString, QString>> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    Result<QString> m_result;
    mutable std::mutex m_mutex;
    std::vector<std::pair<QString, QString>> m_calls;
};

// The texts a double was given, readable from any thread.
class TextLog {
public:
    QStringList texts() const
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }

protected:
    void add(const QString& text)
    {
        std::lock_guard lock(m_mutex);
        m_texts << text;
    }

private:
    mutable std::mutex m_mutex;
    QStringList m_texts;
};

// insertPrepared() ends in insert(), so both routes record the text and share the same failure.
// The text is recorded even when the insert fails, which makes texts() a list of attempts.
class FakeInserter : public TextInserting, public ThreadCheck, public TextLog {
public:
    std::optional<Error> failure;
    std::optional<QString> untyped;  // what a failed insert left for the clipboard; all of it when none

    // With untyped set to "lo", a failed "hello" leaves "lo"; an empty string counts as set and
    // leaves nothing.
    QString clipboardText(const QString& text) const override { return untyped.value_or(text); }

    // Each preparation counts itself in `livePreparations` while it exists.
    class Preparation : public TypingPreparation {
    public:
        explicit Preparation(std::shared_ptr<std::atomic<int>> live) : m_live(std::move(live)) { ++*m_live; }
        ~Preparation() override { --*m_live; }

    private:
        // Shared ownership of the counter lets a preparation outlive the inserter that made it.
        std::shared_ptr<std::atomic<int>> m_live;
    };
    std::shared_ptr<std::atomic<int>> livePreparations = std::make_shared<std::atomic<int>>(0);
    std::vector<bool> insertsPrepared;  // per insert: whether it was handed a preparation

    std::unique_ptr<TypingPreparation> prepare() override
    {
        note();
        return std::make_unique<Preparation>(livePreparations);
    }

    Result<void> insertPrepared(const QString& text, std::unique_ptr<TypingPreparation> prepared) override
    {
        // The cast yields null for a missing preparation as well as for one of another type, so
        // both are noted as false.
        insertsPrepared.push_back(dynamic_cast<Preparation*>(prepared.get()) != nullptr);
        // Released before the insert, so livePreparations has already dropped when the text is
        // recorded.
        prepared.reset();
        return insert(text);
    }

    Result<void> insert(const QString& text) override
    {
        note();
        add(text);
        if (failure) {
            return *failure;
        }
        return {};
    }
};

class FakeClipboard : public ClipboardWriting, public ThreadCheck, public TextLog {
public:
    void write(const QString& text) override
    {
        note();
        add(text);
    }
};

class FakeSelectionDetector : public SelectionDetecting, public ThreadCheck {
public:
    std::optional<QString> selection;
    QString unreadable;  // a selection that may be there and cannot be read, when set
    Gate* gate = nullptr;

    QCoro::Task<SelectionDetection> detectSelection() override
    {
        // Goes through detectSelectedText(), so the gate and the thread check apply here too. The
        // braces evaluate left to right: unreadable is read after the gate has let the call go.
        co_return SelectionDetection{co_await detectSelectedText(), unreadable};
    }

    QCoro::Task<std::optional<QString>> detectSelectedText() override
    {
        note();
        if (gate) {
            co_await gate->pass();
        }
        // Read after the gate, so a value set while the call waits is the one returned.
        co_return selection;
    }
};

// The answers and the snapshot are independent: granting a request does not change `current`, so a
// test that needs the new state must set it.
class FakePermissions : public PermissionProviding, public ThreadCheck {
public:
    PermissionSnapshot current{PermissionState::granted, PermissionState::granted, PermissionState::granted};
    bool microphoneAnswer = true;
    bool accessibilityAnswer = true;
    bool inputMonitoringAnswer = true;

    PermissionSnapshot snapshot() override
    {
        note();
        return current;
    }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        note();
        record(QStringLiteral("microphone"));
        co_return microphoneAnswer;
    }
    bool requestAccessibilityAccess() override
    {
        note();
        record(QStringLiteral("accessibility"));
        return accessibilityAnswer;
    }
    bool requestInputMonitoringAccess() override
    {
        note();
        record(QStringLiteral("inputMonitoring"));
        return inputMonitoringAnswer;
    }

    QStringList requests() const
    {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

private:
    void record(const QString& what)
    {
        std::lock_guard lock(m_mutex);
        m_requests << what;
    }

    mutable std::mutex m_mutex;
    QStringList m_requests;
};

class FakeNotifier : public Notifying, public ThreadCheck {
public:
    // Completes at once and is neither recorded nor checked for its thread.
    QCoro::Task<void> requestAuthorization() override { co_return; }
    void notify(const QString& title, const QString& body) override
    {
        note();
        std::lock_guard lock(m_mutex);
        m_notes.emplace_back(title, body);
    }
    std::vector<std::pair<QString, QString>> notes() const
    {
        std::lock_guard lock(m_mutex);
        return m_notes;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<QString, QString>> m_notes;
};

class FakeLogStore : public TranscriptionLogPersisting, public ThreadCheck {
public:
    struct Entry {
        bool success;
        // For a failure this holds the error description.
        QString text;
        double durationMs;
    };

    void persistSuccess(const QString& transcript, double durationMs) override { add({true, transcript, durationMs}); }
    void persistFailure(const QString& errorDescription, double durationMs) override
    {
        add({false, errorDescription, durationMs});
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }

private:
    void add(Entry entry)
    {
        note();
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
    }

    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Everything the coordinator publishes, in order, as seen on the main thread.
class Recorder {
public:
    // None of these coroutines suspends, and QCoro tasks start eagerly, so the value is stored by
    // the time the call returns.
    QCoro::Task<void> state(DictationState state)
    {
        noteThread();
        m_states.push_back(std::move(state));
        co_return;
    }
    QCoro::Task<void> event(DictationEvent event)
    {
        noteThread();
        m_events.push_back(std::move(event));
        co_return;
    }
    QCoro::Task<void> transcript(QString text)
    {
        noteThread();
        m_transcripts << text;
        co_return;
    }

    // Compact form of the states for comparisons: "recording(editCommand)", "error(...)", ...
    QStringList states() const;

    const std::vector<DictationState>& rawStates() const { return m_states; }
    const std::vector<DictationEvent>& events() const { return m_events; }
    const QStringList& transcripts() const { return m_transcripts; }
    int callbacksOffMainThread() const { return m_offMain; }

private:
    void noteThread()
    {
        if (!onMainThread()) {
            ++m_offMain;
        }
    }

    // These have no lock: they rely on the callbacks and the test sharing the main thread.
    // noteThread() counts any callback that came elsewhere.
    std::vector<DictationState> m_states;
    std::vector<DictationEvent> m_events;
    QStringList m_transcripts;
    int m_offMain = 0;
};

// Every line the system log writes while it is alive.
class LogCapture {
public:
    // Only one may be alive at a time: a new capture clears the shared lines, and the first to be
    // destroyed removes the observer for both.
    LogCapture();
    ~LogCapture();
    QStringList lines(const QString& category) const;

private:
    static void observe(SystemLog::Level level, const QString& category, const QString& message);
};

}  // namespace vocalith::test
