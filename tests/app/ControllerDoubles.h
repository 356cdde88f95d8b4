/*
 * Stands in for the permissions, key monitor, audio, display, storage, backend and browser that
 * the controller works with, so tests run without a network or a desktop. Most fakes count or list
 * their calls in public members, and optional errors set by the test turn a success into a
 * failure. FakeBackend and FakeSessionStore can write to one journal, which shows their calls in
 * order. The backend's gates keep a request suspended until the test opens them, and waitUntil or
 * drainEvents runs the event loop that lets suspended work go on.
 */
#pragma once

// Test doubles for the services the controller drives. Each records what it was asked and
// answers what the test set up.

#include "app/MenuBarController.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringList>

#include <qcoro/qcorotimer.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace vocalith::test {

// Runs the event loop until `done` holds or a generous deadline passes.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs = 15000)
{
    // The predicate is tested before the deadline, so work that is already done succeeds whatever
    // the timeout.
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Runs five passes because an event handled in one pass can queue another for the next. It does
// not wait for timers, so it cannot show that delayed work has finished.
inline void drainEvents()
{
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::processEvents();
    }
}

// Lets a fake's asynchronous operation stay suspended until the test opens the gate.
struct Gate {
    // Open from the start, so a test that does not care about timing never waits.
    bool open = true;
    // An open gate is passed without suspending. A closed one is looked at again every 5
    // milliseconds, which needs a running event loop. The gate must outlive the coroutines waiting
    // on it, since they read its flag through the object.
    QCoro::Task<void> pass() const
    {
        while (!open) {
            co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        }
    }
};

class FakePermissionService : public PermissionProviding {
public:
    // Everything is granted unless a test says otherwise.
    PermissionSnapshot current{PermissionState::granted, PermissionState::granted, PermissionState::granted};
    int snapshots = 0;
    int microphoneRequests = 0;
    int accessibilityRequests = 0;
    int inputMonitoringRequests = 0;
    // What the person's answer to the microphone prompt changes. With a denied state before and a
    // granted one here, the request returns true and later snapshots show it as granted.
    std::optional<PermissionSnapshot> afterMicrophoneRequest;
    // While set, a probe waits, as a sound server that takes seconds to answer would.
    std::atomic<bool> holdProbes{false};
    // Counted before the wait, while snapshots counts after it: one started and none finished
    // means that a probe is held at this moment. Atomic, so that a test can watch from another
    // thread.
    std::atomic<int> probesStarted{0};

    PermissionSnapshot snapshot() override
    {
        ++probesStarted;
        // This blocks the calling thread and not just a coroutine, so a held probe must run on
        // another thread than the one that will release it.
        while (holdProbes) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ++snapshots;
        return current;
    }
    QCoro::Task<bool> requestMicrophoneAccess() override
    {
        ++microphoneRequests;
        if (afterMicrophoneRequest) {
            current = *afterMicrophoneRequest;
        }
        co_return current.microphone == PermissionState::granted;
    }
    bool requestAccessibilityAccess() override
    {
        // Only the request is counted; the current state stays as the test set it, although the
        // answer is true.
        ++accessibilityRequests;
        return true;
    }
    bool requestInputMonitoringAccess() override
    {
        ++inputMonitoringRequests;
        return true;
    }
};

class FakeNotifier : public Notifying {
public:
    int authorizationRequests = 0;
    QStringList notifications;  // "title|body"
    QCoro::Task<void> requestAuthorization() override
    {
        ++authorizationRequests;
        co_return;
    }
    // Joined into one string so that title and body are compared together, as in "Vocalith|Sign in
    // with Google to start dictating.".
    void notify(const QString& title, const QString& body) override { notifications << title + u'|' + body; }
};

class FakeFnMonitor : public FnKeyMonitoring {
public:
    std::optional<Error> startError;
    int starts = 0;
    int stops = 0;
    // Kept so that a test can call it and play the part of the keyboard.
    EventHandler handler;
    void setOnEvent(EventHandler h) override { handler = std::move(h); }
    EventHandler onEvent() const override { return handler; }
    Result<void> start() override
    {
        // Failed attempts count too, since the error is looked at afterwards.
        ++starts;
        if (startError) {
            return *startError;
        }
        return {};
    }
    void stop() override { ++stops; }
    QStringList watchedKeys;
    // The last name asked for, or "fn" before the first call to watchKey.
    QString keyName() const override { return watchedKeys.isEmpty() ? QStringLiteral("fn") : watchedKeys.last(); }
    Result<void> watchKey(const QString& name) override
    {
        // The name is recorded even if starting then fails, and each call also adds one to starts.
        watchedKeys << name;
        return start();
    }
};

class FakeCapture : public StreamingAudioCapturing {
public:
    // Atomic, so that reads made on another thread can be counted.
    std::atomic<int> levelReads{0};
    std::optional<float> level;
    Result<void> start() override { return {}; }
    Result<QString> stop() override { return QString(); }
    std::optional<float> currentNormalizedInputLevel() override
    {
        ++levelReads;
        return level;
    }
    // There is no stream of chunks to read here: the pointer is null.
    AsyncStream<QByteArray>::Pointer pcmChunkStream() override { return nullptr; }
};

class FakeHUD : public RecordingHUDControlling {
public:
    QStringList calls;  // "show", "hide", "mode:recording", "level:0.08", ...
    std::vector<float> levels;
    void show() override { calls << QStringLiteral("show"); }
    void hide() override { calls << QStringLiteral("hide"); }
    void setMode(const RecordingHUDMode& mode) override
    {
        // Indexed by the numeric value of the mode's kind, so the order must match
        // RecordingHUDMode::Kind. A kind that is added or moved there needs the same change here.
        static const char* names[] = {"recordingWithTranscript", "message",      "recording",
                                      "recordingEditCommand",    "transcribing", "editing"};
        QString call = QStringLiteral("mode:") + QLatin1String(names[static_cast<int>(mode.kind)]);
        // Only these two kinds have their text recorded: a message "Hi" becomes "mode:message=Hi",
        // while the others stay bare, as in "mode:editing".
        if (mode.kind == RecordingHUDMode::Kind::message ||
            mode.kind == RecordingHUDMode::Kind::recordingWithTranscript) {
            call += u'=' + mode.text;
        }
        calls << call;
    }
    void update(float level) override
    {
        // The value goes to levels and the call list gets the bare word "level", so the list shows
        // when an update came and levels shows how loud it was.
        levels.push_back(level);
        calls << QStringLiteral("level");
    }
    // Matches whole entries: "mode:message" does not count "mode:message=Hi".
    int count(const QString& call) const { return static_cast<int>(calls.count(call)); }
};

class FakePresenter : public ConfigurationPresenting {
public:
    int shows = 0;
    int closes = 0;
    void show(MenuBarControlling&) override { ++shows; }
    void close() override { ++closes; }
};

class FakeChime : public Chiming {
public:
    int plays = 0;
    void playChime() override { ++plays; }
};

class FakeSessionStore : public SessionStoring {
public:
    std::optional<AuthSession> stored;
    std::optional<Error> loadError;
    std::optional<Error> saveError;
    std::vector<AuthSession> saves;
    int loads = 0;
    int clears = 0;
    // Not owned, and it may stay null, in which case saves are not journaled. Once set, it must
    // point to a list that outlives the saves made here.
    QStringList* journal = nullptr;  // shared call order with the backend

    Result<std::optional<AuthSession>> loadSession() override
    {
        ++loads;
        // An error wins over a stored session, so a test can set both.
        if (loadError) {
            return *loadError;
        }
        return stored;
    }
    Result<void> saveSession(const AuthSession& session) override
    {
        // Journaled before the error is looked at: a failed save shows in the journal but not in
        // saves, and it leaves the stored session as it was.
        if (journal) {
            *journal << QStringLiteral("save");
        }
        if (saveError) {
            return *saveError;
        }
        saves.push_back(session);
        // The next load gives back what was saved, as a real store would.
        stored = session;
        return {};
    }
    Result<void> clearSession() override
    {
        ++clears;
        stored.reset();
        return {};
    }
};

enum class FakeError { rejected };

}  // namespace vocalith::test

// Gives FakeError its name and category for Error::make, so it has to come before the first use in
// rejection. A specialization must stand in a namespace that encloses the template's own, which is
// why the test namespace is closed here and opened again below.
template <> struct vocalith::ErrorDomainOf<vocalith::test::FakeError> {
    static constexpr const char* name = "FakeError";
    static constexpr ErrorCategory category = ErrorCategory::account;
};

namespace vocalith::test {

inline Error rejection(const QString& description)
{
    return Error::make(FakeError::rejected, description);
}

inline AuthSession sessionExpiringIn(qint64 seconds, const QString& tag = QStringLiteral("stored"))
{
    return AuthSession{tag + QStringLiteral("-access"), tag + QStringLiteral("-refresh"),
                       QDateTime::currentDateTimeUtc().addSecs(seconds), QStringLiteral("user-1"),
                       tag + QStringLiteral("@example.com")};
}

class FakeBackend : public BackendAuthenticating {
public:
    QStringList journal;  // call order, shared with the session store
    Gate beginGate;
    Gate refreshGate;
    std::optional<Error> beginError;
    std::optional<Error> completeError;
    std::optional<Error> refreshError;
    std::optional<Error> apiKeyError;
    std::optional<Error> deepgramKeyError;
    // The white space around both keys is there on purpose: a test that finds "sk-openai" stored
    // has shown that the code under test trims it.
    QString apiKey = QStringLiteral("  sk-openai\n");
    QString deepgramKey = QStringLiteral("dg-key \n");
    QString lastDeviceID;
    QString lastAccessTokenForKeys;

    QCoro::Task<Result<QUrl>> beginGoogleSignIn(QString deviceID, QString) override
    {
        // Journaled before the gate, so a test can see that the request has arrived while it is
        // still held.
        journal << QStringLiteral("begin");
        lastDeviceID = deviceID;
        co_await beginGate.pass();
        // Looked at after the gate, so an error can still be set while the call waits.
        if (beginError) {
            co_return *beginError;
        }
        co_return QUrl(QStringLiteral("https://backend.test/start"));
    }
    QCoro::Task<Result<AuthSession>> completeGoogleSignIn(GoogleOAuthTokens, QString) override
    {
        journal << QStringLiteral("complete");
        if (completeError) {
            co_return *completeError;
        }
        co_return sessionExpiringIn(3600, QStringLiteral("signed"));
    }
    QCoro::Task<Result<AuthSession>> refreshSession(QString) override
    {
        journal << QStringLiteral("refresh");
        co_await refreshGate.pass();
        if (refreshError) {
            co_return *refreshError;
        }
        co_return sessionExpiringIn(3600, QStringLiteral("refreshed"));
    }
    QCoro::Task<Result<QString>> fetchAPIKey(QString accessToken) override
    {
        journal << QStringLiteral("apiKey");
        // Recorded even when the fetch then fails. The Deepgram fetch below ignores its token, so
        // this one stands for the OpenAI request alone.
        lastAccessTokenForKeys = accessToken;
        if (apiKeyError) {
            co_return *apiKeyError;
        }
        co_return QString(apiKey);  // a copy: the member must survive the call
    }
    QCoro::Task<Result<QString>> fetchDeepgramKey(QString) override
    {
        journal << QStringLiteral("deepgramKey");
        if (deepgramKeyError) {
            co_return *deepgramKeyError;
        }
        co_return QString(deepgramKey);
    }
};

class FakeBrowser : public GoogleSignInProviding {
public:
    std::optional<Error> outcomeError;
    int authentications = 0;
    QCoro::Task<Result<GoogleOAuthTokens>> authenticate(QUrl) override
    {
        // Counts attempts and not successes: zero means that no browser was opened.
        ++authentications;
        if (outcomeError) {
            co_return *outcomeError;
        }
        co_return GoogleOAuthTokens{QStringLiteral("g-access"), QStringLiteral("g-refresh"), 3600.0};
    }
};

class FakeDeviceIdentity : public DeviceIdentifying {
public:
    QString deviceID() override { return QStringLiteral("device-1"); }
};

// Counts the calls that get through to dictation and finishes at once, so a test can tell a
// refused key press from one passed on.
class FakeCoordinator : public DictationCoordinating {
public:
    int presses = 0;
    int releases = 0;
    int abandons = 0;
    QCoro::Task<void> handleFnPressed() override
    {
        ++presses;
        co_return;
    }
    QCoro::Task<void> handleFnReleased() override
    {
        ++releases;
        co_return;
    }
    QCoro::Task<void> abandonRecording() override
    {
        ++abandons;
        co_return;
    }
};

}  // namespace vocalith::test
