/*
 * Tests the assembled controller from outside: stored settings and fake services go in, and the
 * tests check the coordinators it builds, its menu texts and icons, and what reaches the fakes.
 * Building a coordinator leaves an assembly in the fixture, which shows the configuration and
 * carries the callbacks for publishing states. Start-up is separate from construction, so most
 * tests build a controller that has not started, while the start-up tests request it or call
 * startIfNeeded. Work that is queued or done on another thread is awaited before its result is
 * checked.
 */
#include "MenuBarControllerFixture.h"

#include "core/FileTranscriptionLogStore.h"
#include "desktop/TextInsertionService.h"

#include <functional>
#include <mutex>

using namespace vocalith;
using namespace vocalith::test;

namespace {

using MenuBarControllerTest = MenuBarControllerFixture;

// ---- Construction and start-up ----

TEST_F(MenuBarControllerTest, StoredProviderChoosesTheCoordinatorParts)
{
    struct Case {
        // No value means the setting is absent, which is a different case from a stored empty
        // string.
        std::optional<QString> stored;
        TranscriptionProvider expected;
    };
    // Only the exact lower-case names count. "Deepgram" with a capital is as unknown as "whisper",
    // and both end up as OpenAI, as an absent or empty setting does.
    const Case cases[] = {
        {std::nullopt, TranscriptionProvider::openAI},
        {QStringLiteral("openai"), TranscriptionProvider::openAI},
        {QStringLiteral("deepgram"), TranscriptionProvider::deepgram},
        {QStringLiteral("Deepgram"), TranscriptionProvider::openAI},
        {QStringLiteral("OPENAI"), TranscriptionProvider::openAI},
        {QStringLiteral(""), TranscriptionProvider::openAI},
        {QStringLiteral("whisper"), TranscriptionProvider::openAI},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("<none>")).toStdString());
        // The settings object is shared by all cases, so the previous case's value has to go
        // before an absent one can be tested.
        defaults->remove(QStringLiteral("Vocalith.TranscriptionProvider"));
        if (c.stored) {
            defaults->setValue(QStringLiteral("Vocalith.TranscriptionProvider"), *c.stored);
        }
        // Entries from earlier cases would otherwise make the count wrong and put an old assembly
        // at the front.
        assemblies.clear();
        auto controller = makeController();
        ASSERT_EQ(assemblies.size(), 1u);
        const CoordinatorAssembly& a = assemblies.front();
        EXPECT_EQ(controller->provider().selectedProvider(), c.expected);
        EXPECT_EQ(a.provider, c.expected);
        EXPECT_EQ(a.parameters.config.provider, c.expected);
        if (c.expected == TranscriptionProvider::deepgram) {
            // Checked first because the comparisons below would also hold if all the pointers were
            // null.
            ASSERT_NE(controller->dictation().streamingAudioCapture(), nullptr);
            EXPECT_EQ(a.parameters.streamingAudioCapture.get(), controller->dictation().streamingAudioCapture());
            // One capture object serves both roles for Deepgram. The cast converts its pointer to
            // the interface type that audioCapture holds, so that like is compared with like.
            EXPECT_EQ(a.parameters.audioCapture.get(),
                      static_cast<AudioCapturing*>(controller->dictation().streamingAudioCapture()));
        } else {
            EXPECT_EQ(controller->dictation().streamingAudioCapture(), nullptr);
            EXPECT_EQ(a.parameters.streamingAudioCapture, nullptr);
            EXPECT_EQ(a.parameters.streamingClient, nullptr);
            // OpenAI records with the fixture's shared capture, the very object passed in through
            // the dependencies.
            EXPECT_EQ(a.parameters.audioCapture, capture);
        }
        EXPECT_DOUBLE_EQ(a.parameters.minimumPressDuration, 0.15);
        EXPECT_EQ(a.parameters.errorDisplayDuration, 1'200'000'000u);
    }
}

TEST_F(MenuBarControllerTest, StartUpRunsOnceAfterConstructionAndRestoresTheSession)
{
    // Stored before the controller exists, so that the session is there when start-up loads it.
    sessions->stored = sessionExpiringIn(3600);
    auto controller = makeController(/*autoStart=*/true);
    // Deferred: nothing has started while the constructor's caller still runs.
    EXPECT_EQ(presenter->shows, 0);
    EXPECT_EQ(monitor->starts, 0);

    // Waiting lets the event loop turn, and with it the deferred start run.
    ASSERT_TRUE(waitUntil([&] { return controller->account().isSignedIn(); }));
    EXPECT_EQ(presenter->shows, 1);
    EXPECT_EQ(monitor->starts, 1);
    EXPECT_EQ(notifier->authorizationRequests, 1);
    EXPECT_FALSE(controller->permissions().hasMonitorError());
    EXPECT_TRUE(controller->permissions().hasRequiredPermissions());

    // A second start must find the first one done. The queue is drained before the counts are
    // read, so that work it had merely queued would show up too.
    controller->startIfNeeded();
    drainEvents();
    EXPECT_EQ(presenter->shows, 1);
    EXPECT_EQ(monitor->starts, 1);
    EXPECT_EQ(notifier->authorizationRequests, 1);
    EXPECT_EQ(sessions->loads, 1);
}

// A key written into the file while Vocalith was closed that does not pass (one that types) is
// not watched: the key monitor reads the file itself, so it is told the default in its place.
TEST_F(MenuBarControllerTest, AKeyInTheFileThatDoesNotPassIsNotWatchedAtStart)
{
    // Each pair is the stored key and what the monitor is told to watch. "a" is refused, so the
    // monitor is told "fn"; "f13" passes, so it is told nothing and the list stays empty.
    for (const auto& [stored, watched] : {std::pair{QStringLiteral("a"), QStringList{QStringLiteral("fn")}},
                                          std::pair{QStringLiteral("f13"), QStringList{}}}) {
        SCOPED_TRACE(stored.toStdString());
        defaults->setValue(QStringLiteral("Vocalith.PushToTalkKey"), stored);
        // Puts the value in the file now, where QSettings might otherwise hold it in memory for a
        // while.
        defaults->sync();
        // A new fake for each case starts with no starts and no watched keys. It has to be in
        // place before makeController, which copies the pointer into the dependencies.
        monitor = std::make_shared<FakeFnMonitor>();
        auto controller = makeController(/*autoStart=*/true);
        ASSERT_TRUE(waitUntil([&] { return monitor->starts == 1; }));
        EXPECT_EQ(monitor->watchedKeys, watched);
        // The preferences show the key actually in force: "fn" in place of "a", but "f13" as
        // stored.
        EXPECT_EQ(controller->preferences().keyName(), watched.isEmpty() ? stored : watched.first());
    }
}

TEST_F(MenuBarControllerTest, MonitorFailureShowsTheErrorForTheWholeRun)
{
    // Set before the start, because the monitor is started only once and the failure has to be
    // waiting for it.
    monitor->startError = rejection(QStringLiteral("Input Monitoring permission is required."));
    auto controller = makeController();
    // Called directly instead of through autoStart, so the outcome can be checked at once without
    // waiting for the event loop.
    controller->startIfNeeded();

    EXPECT_EQ(controller->permissions().monitorErrorMessage(),
              QStringLiteral("Input Monitoring permission is required."));
    EXPECT_EQ(controller->dictation().dictationStateName(), QStringLiteral("error"));
    EXPECT_EQ(controller->dictation().menuIconName(), QStringLiteral("exclamationmark.triangle.fill"));
    // The fake notifier records title and text joined by a bar. Comparing the whole list also
    // proves that the failure was announced just once.
    EXPECT_EQ(notifier->notifications,
              QStringList{QStringLiteral("Vocalith Error|Input Monitoring permission is required.")});
    EXPECT_EQ(presenter->shows, 1);

    // All three permissions granted later still do not make it ready: the monitor is not retried.
    controller->permissions().refreshPermissions();
    // A monitor error alone is enough to keep this false, whatever the permission probes answer.
    EXPECT_FALSE(controller->permissions().hasRequiredPermissions());
    EXPECT_EQ(monitor->starts, 1);

    // The next state the coordinator publishes replaces the error.
    publish(DictationState::idle());
    EXPECT_EQ(controller->dictation().menuIconName(), QStringLiteral("waveform"));
}

TEST_F(MenuBarControllerTest, MenuIconAndStatusFollowTheState)
{
    auto controller = makeController();
    // Dictation and edit command share the recording icon; editing differs from transcribing, so
    // the two steps can be told apart in the menu bar.
    const std::pair<DictationState, const char*> icons[] = {
        {DictationState::idle(), "waveform"},
        {recordingState(), "waveform.circle.fill"},
        {recordingState(RecordingSessionMode::editCommand), "waveform.circle.fill"},
        {DictationState::transcribing(), "waveform.circle"},
        {DictationState::editing(), "sparkles"},
        {DictationState::inserting(), "keyboard"},
        {DictationState::error(QStringLiteral("x")), "exclamationmark.triangle.fill"},
    };
    for (const auto& [state, icon] : icons) {
        publish(state);
        EXPECT_EQ(controller->dictation().menuIconName(), QLatin1String(icon));
    }

    // The last state published above was an error, yet the status text does not mention it: the
    // text checked here follows the key and the permissions.
    EXPECT_EQ(controller->configuration().statusText(), QStringLiteral("Sign-in required"));
    openAIKeys.setKey(QStringLiteral("sk"));
    // The key was put straight into the provider, so the account part is asked to look again
    // before the status is read.
    controller->account().syncAPIKeyStatus();
    EXPECT_EQ(controller->configuration().statusText(), QStringLiteral("Ready"));
    // The probes run on their own thread; the status follows once they answer.
    QCoro::waitFor(controller->permissions().refreshPermissionsInBackground());
    // Changed only after the awaited refresh, so that no probe from it is still reading the fake
    // on the other thread.
    permissions->current.accessibility = PermissionState::denied;
    controller->permissions().refreshPermissions();
    EXPECT_TRUE(waitUntil(
        [&] { return controller->configuration().statusText() == QStringLiteral("Not enough permissions"); }));
    EXPECT_EQ(controller->permissions().permissionSnapshotMap().value(QStringLiteral("accessibility")).toString(),
              QStringLiteral("denied"));
}

TEST_F(MenuBarControllerTest, ConfigurationShowsTheBindingLinesForTheKeyInThePreferences)
{
    auto controller = makeController();
    // Fn by default, which a compositor hardly ever sees: another key is bound instead.
    EXPECT_TRUE(controller->configuration().compositorBindingNote().startsWith(QStringLiteral("Fn cannot be bound")));
    // With Fn as the key, the lines use the right Control key as their example, so the user still
    // gets something that can be pasted.
    EXPECT_TRUE(controller->configuration().compositorBindingLines().contains(
        QStringLiteral("bindsym --no-repeat Control_R exec vocalith press")));

    // Read as the window opens, so a key chosen while the application runs shows the next time.
    QSettings(scratch.filePath(QStringLiteral("Vocalith/Vocalith.conf")), QSettings::IniFormat)
        .setValue(QStringLiteral("Vocalith.PushToTalkKey"), QStringLiteral("pause"));
    // The temporary QSettings above saved its file when it was destroyed at the end of the
    // statement, so the new key is on disk by now. No controller is rebuilt: the same one has to
    // pick it up, and Pause can be bound, so the note is empty.
    EXPECT_EQ(controller->configuration().compositorBindingNote(), QString());
    EXPECT_EQ(controller->configuration().compositorBindingLines(),
              QStringLiteral("# sway\n"
                             "bindsym --no-repeat Pause exec vocalith press\n"
                             "bindsym --release Pause exec vocalith release\n"
                             "# Hyprland\n"
                             "bind = , Pause, exec, vocalith press\n"
                             "bindr = , Pause, exec, vocalith release"));
}

// ---- Provider switch ----

TEST_F(MenuBarControllerTest, ProviderSwitchRebuildsTheCoordinatorAndPersists)
{
    auto controller = makeController();
    ASSERT_EQ(assemblies.size(), 1u);

    // Choosing the provider already in use is no change: nothing is rebuilt and nothing is
    // written, so the setting stays absent.
    controller->provider().select(TranscriptionProvider::openAI);
    EXPECT_EQ(assemblies.size(), 1u);
    EXPECT_FALSE(defaults->contains(QStringLiteral("Vocalith.TranscriptionProvider")));

    controller->provider().setTranscriptionProvider(QStringLiteral("deepgram"));
    ASSERT_EQ(assemblies.size(), 2u);
    EXPECT_EQ(controller->provider().selectedProviderName(), QStringLiteral("deepgram"));
    EXPECT_NE(controller->dictation().streamingAudioCapture(), nullptr);
    EXPECT_EQ(assemblies.back().parameters.config.provider, TranscriptionProvider::deepgram);
    EXPECT_EQ(defaults->value(QStringLiteral("Vocalith.TranscriptionProvider")).toString(), QStringLiteral("deepgram"));

    // Events after the switch go to the new coordinator.
    deepgramKeys.setKey(QStringLiteral("dg"));
    // The Deepgram key is set beforehand because a press without the selected provider's key is
    // refused before it reaches a coordinator.
    QCoro::waitFor(controller->dictation().handleFnEvent(FnKeyEvent::pressed));
    // The replaced coordinator's fake can still be read here, as the fixture keeps it alive.
    EXPECT_EQ(coordinators[0]->presses, 0);
    EXPECT_EQ(coordinators[1]->presses, 1);

    // An unknown name is ignored and the current provider stays. This differs from an unknown name
    // found in the settings at construction, which selects OpenAI.
    controller->provider().setTranscriptionProvider(QStringLiteral("not-a-provider"));
    EXPECT_EQ(assemblies.size(), 2u);

    controller->provider().select(TranscriptionProvider::openAI);
    // The streaming capture belongs to the Deepgram set-up and must not linger after switching
    // away.
    EXPECT_EQ(controller->dictation().streamingAudioCapture(), nullptr);

    // The choice survives a restart.
    controller->provider().select(TranscriptionProvider::deepgram);
    // The first controller is destroyed before the second is built, so the choice can only have
    // come through the settings.
    controller.reset();
    auto restarted = makeController();
    EXPECT_EQ(restarted->provider().selectedProvider(), TranscriptionProvider::deepgram);
}

TEST_F(MenuBarControllerTest, ProviderSwitchWhileRecordingAbandonsTheRecording)
{
    auto controller = makeController();
    // Publishing drives the presenter alone; the fake coordinator has seen no press. The running
    // meter confirms that the controller takes this for a recording.
    publish(recordingState());
    ASSERT_TRUE(controller->dictation().isMeterRunning());

    controller->provider().select(TranscriptionProvider::deepgram);
    // The request goes to the old coordinator, the one that holds the recording, and the display
    // returns to idle without that coordinator publishing a state.
    EXPECT_EQ(coordinators[0]->abandons, 1);
    EXPECT_EQ(controller->dictation().dictationStateName(), QStringLiteral("idle"));
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_EQ(hud->calls.last(), QStringLiteral("hide"));

    // A switch while idle has nothing to abandon beyond asking.
    controller->provider().select(TranscriptionProvider::openAI);
    // The outgoing coordinator is asked on every switch, recording or not. The HUD was not showing
    // this time, so the count of hides stays at the one from the first switch.
    EXPECT_EQ(coordinators[1]->abandons, 1);
    EXPECT_EQ(hud->count(QStringLiteral("hide")), 1);
}

}  // namespace

// What the Preferences page changes reaches the running parts at once: the toggle style, a new
// server and vocabulary in the next coordinator's configuration, and own keys in the key status.
TEST_F(MenuBarControllerTest, PreferencesTakeEffectWithoutARestart)
{
    // The lowest-ranking source comes first; the key status at the end of this test builds on it
    // as higher ones are added.
    openAIKeys.setKey(InMemoryKeyStore::Source::environment, QStringLiteral("sk-env"));
    auto controller = makeController();
    PreferencesController& preferences = controller->preferences();
    EXPECT_EQ(assemblies.back().parameters.config.openAIOrigin, QUrl(QStringLiteral("https://api.openai.com")));

    // Toggle: a press starts, the next press stops; releases do nothing.
    preferences.setToggleStyle(true);
    // Four edges follow in all, two full taps of the key. In toggle style the first tap must reach
    // the coordinator as one press, and the second as one release.
    monitor->handler(FnKeyEvent::pressed);
    monitor->handler(FnKeyEvent::released);
    ASSERT_TRUE(waitUntil([&] { return coordinators.back()->presses == 1; }));
    // The first press has been seen to arrive before this second tap starts, so the two taps
    // cannot be mixed up.
    monitor->handler(FnKeyEvent::pressed);
    monitor->handler(FnKeyEvent::released);
    ASSERT_TRUE(waitUntil([&] { return coordinators.back()->releases == 1; }));
    EXPECT_EQ(coordinators.back()->presses, 1);
    QCoro::waitFor(controller->permissions().refreshPermissionsInBackground());

    // Only growth is checked, not an exact number, so it does not matter how many coordinators the
    // two changes build.
    const size_t built = assemblies.size();
    preferences.setServer(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("whisper-1"));
    preferences.setVocabulary(QStringLiteral("Vocalith, Zoë"));
    ASSERT_GT(assemblies.size(), built);
    // A reference into the list, valid only until another coordinator is built and the vector
    // grows. It is therefore read before the next change of preferences.
    const AppConfig& config = assemblies.back().parameters.config;
    EXPECT_EQ(config.openAIOrigin, QUrl(QStringLiteral("http://127.0.0.1:9")));
    EXPECT_EQ(config.model, QStringLiteral("whisper-1"));
    // The text is split at the comma and the space after it is dropped, so "Vocalith, Zoë" gives
    // two words.
    EXPECT_EQ(config.vocabulary, (QStringList{QStringLiteral("Vocalith"), QStringLiteral("Zoë")}));

    // A refused server changes nothing and says why.
    const size_t before = assemblies.size();
    // A file URL is not accepted as a server. The earlier origin stays in force and no coordinator
    // is rebuilt.
    preferences.setServer(QStringLiteral("file:///etc/passwd"), QStringLiteral("whisper-1"));
    EXPECT_TRUE(preferences.serverMessageIsError());
    EXPECT_EQ(preferences.origin(), QStringLiteral("http://127.0.0.1:9"));
    EXPECT_EQ(assemblies.size(), before);

    // The key sources have an order: the account's key wins over the keyring's, and that over the
    // environment's. Each key is added without removing the one before, so every new message shows
    // the higher source taking over. Of the keyring's key only the last four characters appear.
    EXPECT_EQ(preferences.serviceKeyState(), QStringLiteral("Using OPENAI_API_KEY from the environment."));
    openAIKeys.setKey(InMemoryKeyStore::Source::keyring, QStringLiteral("sk-from-the-keyring-1234"));
    EXPECT_EQ(preferences.serviceKeyState(), QStringLiteral("Using your own key from the keyring (…1234)."));
    openAIKeys.setKey(QStringLiteral("sk-account"));
    EXPECT_EQ(preferences.serviceKeyState(), QStringLiteral("Using your account's key."));
    // Signing out falls back to the keyring's key instead of leaving none.
    controller->account().signOut();
    // Signing out removes the account's key alone. The environment's key is still set as well, so
    // this also shows that the keyring ranks above it.
    EXPECT_EQ(openAIKeys.currentAPIKey(), QStringLiteral("sk-from-the-keyring-1234"));
    EXPECT_TRUE(controller->account().apiKeyConfigured());
}

// ---- Transcripts on the clipboard ----

namespace {

// Keeps every text written, in order. The lock allows a write to come from another thread while
// the test is polling.
class RecordingClipboard : public ClipboardWriting {
public:
    void write(const QString& text) override
    {
        std::lock_guard lock(m_lock);
        m_texts << text;
    }
    // Returns a copy made under the lock, so the caller can look through it while further writes
    // arrive.
    QStringList texts() const
    {
        std::lock_guard lock(m_lock);
        return m_texts;
    }

private:
    mutable std::mutex m_lock;
    QStringList m_texts;
};

}  // namespace

// A transcript from the history (Recent > Copy, and Type Last Again when typing fails) reaches
// the clipboard as typing would have it: without a terminal's commands and bidirectional
// overrides. The log keeps it as the service sent it.
TEST_F(MenuBarControllerTest, TranscriptsReachTheClipboardAsTypingWouldHaveThem)
{
    // Holds an escape sequence that sets a terminal's title, a right-to-left override with its
    // closing mark, and a Windows line ending. In the expected text the escape and bell characters
    // are gone but the printable "]0;pwned" between them stays, both bidirectional marks are
    // dropped, and the line ending is a plain newline.
    const QString received = QStringLiteral("\x1b]0;pwned\x07hello \u202Eworld\u202C\r\nagain");
    const QString typable = QStringLiteral("]0;pwnedhello world\nagain");
    // Logged before the controller is built, at the default path, where the controller looks for
    // its history.
    FileTranscriptionLogStore(FileTranscriptionLogStore::defaultLogPath()).persistSuccess(received, 0);
    auto clipboard = std::make_shared<RecordingClipboard>();
    // The dependencies are taken by hand instead of through makeController, because the clipboard
    // and the text inserter have to be replaced first.
    MenuBarDependencies d = dependencies();
    d.clipboard = clipboard;
    // An inserter that cannot type forces Type Last Again to fall back to the clipboard.
    d.textInserter =
        std::make_shared<TextInsertionService>(TextInsertionService::unavailable(QStringLiteral("No typing here.")));
    MenuBarController controller(std::move(d));
    // The history keeps the text exactly as received, so the cleaning has to happen on the way to
    // the clipboard. This is fatal if it fails because the first entry is used below.
    ASSERT_EQ(controller.recentTranscripts(), QStringList{received});

    const struct {
        const char* path;
        std::function<void()> use;
    } paths[] = {
        {"Recent > Copy", [&] { controller.copyTranscript(controller.recentTranscripts().first()); }},
        {"Type Last Again, typing failed", [&] { controller.typeLastTranscript(); }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.path);
        // Both paths write the same text, so the last entry alone would not show which one wrote
        // it. A growing count proves that this path did.
        const qsizetype before = clipboard->texts().size();
        path.use();
        ASSERT_TRUE(waitUntil([&] { return clipboard->texts().size() > before; }));
        EXPECT_EQ(clipboard->texts().last(), typable);
    }
}
