#include "MenuBarControllerFixture.h"

using namespace vocalith;
using namespace vocalith::test;

namespace {

using DictationPresenterTest = MenuBarControllerFixture;

// ---- Fn handling ----

TEST_F(DictationPresenterTest, PressIsRefusedWithoutTheProvidersKey)
{
    struct Case {
        TranscriptionProvider provider;
        QString openAIKey;
        QString deepgramKey;
        const char* refusal;  // nullptr: allowed
    };
    const Case cases[] = {
        {TranscriptionProvider::openAI, QString(), QString(), "Vocalith|Sign in with Google to start dictating."},
        {TranscriptionProvider::openAI, QStringLiteral(" \n"), QString(),
         "Vocalith|Sign in with Google to start dictating."},
        {TranscriptionProvider::openAI, QStringLiteral("sk"), QString(), nullptr},
        {TranscriptionProvider::deepgram, QStringLiteral("sk"), QString(),
         "Vocalith|Deepgram API key is not configured."},
        {TranscriptionProvider::deepgram, QString(), QStringLiteral("dg"), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal ? c.refusal : "allowed");
        defaults->setValue(QStringLiteral("Vocalith.TranscriptionProvider"), rawValue(c.provider));
        openAIKeys.setKey(c.openAIKey);
        deepgramKeys.setKey(c.deepgramKey);
        notifier->notifications.clear();
        chime->plays = 0;
        auto controller = makeController();

        // The key monitor's callback is what delivers events.
        monitor->handler(FnKeyEvent::pressed);
        monitor->handler(FnKeyEvent::released);
        ASSERT_TRUE(waitUntil([&] { return coordinators.back()->releases == 1; }));
        EXPECT_EQ(coordinators.back()->presses, c.refusal ? 0 : 1);
        EXPECT_EQ(notifier->notifications, c.refusal ? QStringList{QLatin1String(c.refusal)} : QStringList{});
        EXPECT_EQ(controller->dictation().dictationStateName(), QStringLiteral("idle"));
        EXPECT_EQ(chime->plays, 0);
        // The refresh each edge starts runs on the probe thread; one more, awaited, is queued
        // behind them, so none still reads the shared fake when the next case changes it.
        QCoro::waitFor(controller->permissions().refreshPermissionsInBackground());
    }
}

TEST_F(DictationPresenterTest, FnEventsRefreshPermissions)
{
    openAIKeys.setKey(QStringLiteral("sk"));
    auto controller = makeController();
    permissions->current.microphone = PermissionState::denied;
    QCoro::waitFor(controller->dictation().handleFnEvent(FnKeyEvent::pressed));
    EXPECT_EQ(controller->permissions().currentPermissionSnapshot().microphone, PermissionState::denied);
}

// ---- Edges from a compositor binding ----

// `vocalith press`, `release` and `toggle` next to the key monitor's own edges ("down", "up"):
// the coordinator sees the edges of one key.
TEST_F(DictationPresenterTest, CommandsFromOutsideAreKeyEdges)
{
    using KeyCommand = DictationPresenter::KeyCommand;
    struct Case {
        QStringList edges;
        int presses;
        int releases;
    };
    const Case cases[] = {
        {{"press", "release"}, 1, 1},
        {{"toggle", "toggle"}, 1, 1},
        {{"toggle", "toggle", "toggle"}, 2, 1},
        {{"press", "press", "press", "release"}, 1, 1},  // a compositor's repeats
        {{"release"}, 0, 0},
        {{"press", "release", "release", "toggle"}, 2, 1},
        // One key seen both by the monitor and by a binding.
        {{"down", "press", "up", "release"}, 1, 1},
        {{"press", "down", "release", "up"}, 1, 1},
        // Toggle follows the key wherever its edge came from.
        {{"down", "toggle"}, 1, 1},
        {{"press", "up", "toggle"}, 2, 1},
    };
    openAIKeys.setKey(QStringLiteral("sk"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edges.join(u' ').toStdString());
        auto controller = makeController();
        // A second between edges: each toggle a press of its own.
        qint64 now = 0;
        controller->dictation().setToggleClock([&now] { return now += 1000; });
        for (const QString& edge : c.edges) {
            if (edge == QLatin1String("down") || edge == QLatin1String("up")) {
                monitor->handler(edge == QLatin1String("down") ? FnKeyEvent::pressed : FnKeyEvent::released);
                drainEvents();  // the monitor's edge is handled on the next turn of the loop
            } else {
                const KeyCommand command = edge == QLatin1String("press")     ? KeyCommand::press
                                           : edge == QLatin1String("release") ? KeyCommand::release
                                                                              : KeyCommand::toggle;
                QCoro::waitFor(controller->dictation().handleKeyCommand(command));
            }
        }
        EXPECT_EQ(coordinators.back()->presses, c.presses);
        EXPECT_EQ(coordinators.back()->releases, c.releases);
        QCoro::waitFor(controller->permissions().refreshPermissionsInBackground());
    }
}

// A held key repeats its binding's toggle (GNOME's custom shortcuts after 500 ms, then every
// 33 ms): however long it is held, it counts as one press.
TEST(ToggleRepeats, AHeldKeyCountsAsOnePress)
{
    struct Case {
        const char* name;
        std::vector<qint64> times;  // ms
        std::vector<qint64> taken;
    };
    std::vector<qint64> held{0};
    for (qint64 t = 500; t <= 3000; t += 33) {
        held.push_back(t);
    }
    std::vector<qint64> heldThenTapped = held;
    heldThenTapped.push_back(4000);
    const Case cases[] = {
        {"TwoTaps", {0, 2000}, {0, 2000}},
        {"HeldThreeSeconds", held, {0}},
        {"HeldThenTappedToStop", heldThenTapped, {0, 4000}},
        {"TapsAtTheWindowsEdge", {0, 599, 1199, 1800}, {0, 1199, 1800}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToggleRepeatFilter filter;
        std::vector<qint64> taken;
        for (const qint64 t : c.times) {
            if (filter.accept(t)) {
                taken.push_back(t);
            }
        }
        EXPECT_EQ(taken, c.taken);
    }
}

// ---- Presentation of the coordinator's states ----

TEST_F(DictationPresenterTest, RecordingPresentationAndMeter)
{
    auto controller = makeController();
    capture->level = 1.7f;  // above 1 counts as 1
    publishFromCoordinatorThread(recordingState());

    EXPECT_EQ(chime->plays, 1);
    EXPECT_EQ(hud->calls.mid(0, 3), (QStringList{"mode:recording", "level", "show"}));
    EXPECT_FLOAT_EQ(hud->levels.front(), 0.08f);
    EXPECT_TRUE(controller->dictation().isMeterRunning());

    ASSERT_TRUE(waitUntil([&] { return hud->levels.size() >= 3; }));
    EXPECT_FLOAT_EQ(hud->levels[1], 0.65f * 1.0f + 0.35f * 0.08f);
    EXPECT_FLOAT_EQ(hud->levels[2], 0.65f * 1.0f + 0.35f * hud->levels[1]);

    // No reading, or a negative one, decays towards 0.
    for (std::optional<float> reading : {std::optional<float>(), std::optional<float>(-0.5f)}) {
        capture->level = reading;
        const size_t before = hud->levels.size();
        ASSERT_TRUE(waitUntil([&] { return hud->levels.size() >= before + 1; }));
        EXPECT_FLOAT_EQ(hud->levels[before], 0.35f * hud->levels[before - 1]);
    }

    publishFromCoordinatorThread(DictationState::transcribing());
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_FLOAT_EQ(controller->dictation().smoothedLevel(), 0.08f);
    EXPECT_EQ(hud->calls.mid(hud->calls.size() - 2), (QStringList{"mode:transcribing", "show"}));

    // Stopped means stopped: no further readings while idle.
    publish(DictationState::idle());
    const int reads = capture->levelReads;
    QThread::msleep(150);
    drainEvents();
    EXPECT_EQ(capture->levelReads, reads);
}

TEST_F(DictationPresenterTest, HUDFollowsTheWholeSession)
{
    auto controller = makeController();
    publish(recordingState(RecordingSessionMode::editCommand));
    EXPECT_EQ(hud->calls.first(), QStringLiteral("mode:recordingEditCommand"));

    hud->calls.clear();
    publish(DictationState::transcribing());
    publish(DictationState::editing());
    publish(DictationState::editing());
    publish(DictationState::inserting());
    publish(DictationState::idle());
    EXPECT_EQ(hud->calls, (QStringList{"mode:transcribing", "show", "mode:editing", "show", "hide"}));
    EXPECT_EQ(chime->plays, 1);
}

// The live transcript shows in the HUD while recording, when the preference chooses it; an edit
// instruction and what comes after the recording keep their own modes.
TEST_F(DictationPresenterTest, LiveTranscriptShowsWhileRecordingWhenChosen)
{
    struct Case {
        QVariant preference;  // invalid: never set
        RecordingSessionMode mode;
        bool shown;
    };
    const Case cases[] = {
        {QVariant(), RecordingSessionMode::dictation, false},
        {false, RecordingSessionMode::dictation, false},
        {true, RecordingSessionMode::dictation, true},
        {true, RecordingSessionMode::editCommand, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preference.toString().toStdString() + (c.shown ? " shown" : " hidden"));
        defaults->remove(QStringLiteral("Vocalith.ShowLiveTranscript"));
        if (c.preference.isValid()) {
            defaults->setValue(QStringLiteral("Vocalith.ShowLiveTranscript"), c.preference);
        }
        auto controller = makeController();
        publish(recordingState(c.mode));
        hud->calls.clear();
        const auto transcript = [&](const QString& text) {
            QCoro::waitFor(assemblies.back().parameters.transcriptDidUpdate(text));
        };
        transcript(QStringLiteral("hello wor"));
        transcript(QStringLiteral("hello world"));
        EXPECT_EQ(hud->calls, c.shown ? (QStringList{"mode:recordingWithTranscript=hello wor",
                                                     "mode:recordingWithTranscript=hello world"})
                                      : QStringList());
        publish(DictationState::transcribing());
        hud->calls.clear();
        transcript(QStringLiteral("hello world again"));  // a late result after the release
        EXPECT_EQ(hud->calls, QStringList());
        publish(DictationState::idle());
    }
}

TEST(DictationPresenterText, LiveTranscriptKeepsItsEndWithinTheHUD)
{
    const QString longText = QStringLiteral("one two three four five six seven eight nine ten");
    struct Case {
        QString text;
        qsizetype maxChars;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("short"), 72, QStringLiteral("short")},
        {longText, longText.size(), longText},
        {longText, 20, QStringLiteral("\u2026eight nine ten")},
        {QStringLiteral("unbrokenwordthatislong"), 10, QStringLiteral("\u2026hatislong")},
    };
    for (const Case& c : cases) {
        const QString shown = DictationPresenter::liveTranscriptTail(c.text, c.maxChars);
        EXPECT_EQ(shown, c.shown);
        EXPECT_LE(shown.size(), c.maxChars);
    }
}

TEST_F(DictationPresenterTest, ShortPressAndErrorsHideTheHUD)
{
    auto controller = makeController();
    publish(recordingState());
    hud->calls.clear();
    publish(DictationState::idle());
    EXPECT_EQ(hud->calls, QStringList{"hide"});
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_FLOAT_EQ(controller->dictation().smoothedLevel(), 0.08f);

    publish(recordingState());
    publish(DictationState::transcribing());
    hud->calls.clear();
    publish(DictationState::error(QStringLiteral("API error: boom")));
    EXPECT_EQ(hud->calls, QStringList{"hide"});
    EXPECT_EQ(controller->dictation().dictationErrorMessage(), QStringLiteral("API error: boom"));
    EXPECT_EQ(chime->plays, 2);
}

TEST_F(DictationPresenterTest, ClipboardNoticeIsShownThenHidden)
{
    auto controller = makeController();
    publish(DictationState::inserting());
    QCoro::waitFor(
        assemblies.back().parameters.eventDidOccur(DictationEvent::clipboardFallback(QStringLiteral("Copied"))));
    EXPECT_EQ(hud->calls, (QStringList{"mode:message=Copied", "show"}));
    EXPECT_TRUE(controller->dictation().hasPendingHUDMessage());

    publish(DictationState::idle());
    ASSERT_TRUE(waitUntil([&] { return hud->calls.size() == 3; }));
    EXPECT_EQ(hud->calls.last(), QStringLiteral("hide"));

    // A recording that starts within the message's time keeps the HUD.
    QCoro::waitFor(
        assemblies.back().parameters.eventDidOccur(DictationEvent::clipboardFallback(QStringLiteral("Again"))));
    publish(recordingState());
    EXPECT_FALSE(controller->dictation().hasPendingHUDMessage());
    const int hides = hud->count(QStringLiteral("hide"));
    QThread::msleep(2300);
    drainEvents();
    EXPECT_EQ(hud->count(QStringLiteral("hide")), hides);
}

TEST_F(DictationPresenterTest, LateCallbacksAfterTheControllerIsGoneDoNothing)
{
    auto controller = makeController();
    CoordinatorAssembly assembly = assemblies.back();
    controller.reset();
    publishFromCoordinatorThread(recordingState());
    QCoro::waitFor(assembly.parameters.eventDidOccur(DictationEvent::clipboardFallback(QStringLiteral("x"))));
    EXPECT_TRUE(hud->calls.isEmpty());
    EXPECT_FALSE(static_cast<bool>(monitor->handler));
}

TEST_F(DictationPresenterTest, QuitWhileRecordingStopsEverything)
{
    auto controller = makeController();
    publish(recordingState());
    controller->quitApp();
    EXPECT_FALSE(controller->dictation().isMeterRunning());
    EXPECT_EQ(hud->calls.last(), QStringLiteral("hide"));
    EXPECT_EQ(monitor->stops, 1);
}

}  // namespace

namespace {

// A recording left running (a key that sticks, a toggle forgotten) ends on its own at the
// limit, as a release would end it, after a notice; the next press starts a new one.
TEST_F(DictationPresenterTest, ARecordingEndsAtItsLimitAfterANotice)
{
    openAIKeys.setKey(QStringLiteral("sk"));
    auto controller = makeController();
    DictationPresenter& dictation = controller->dictation();
    dictation.setRecordingLimit(std::chrono::milliseconds(400), std::chrono::milliseconds(300));
    QCoro::waitFor(dictation.handleFnEvent(FnKeyEvent::pressed));
    dictation.present(DictationState::recording(QDateTime::currentDateTimeUtc(), RecordingSessionMode::dictation));
    ASSERT_TRUE(waitUntil([&] { return coordinators.back()->releases == 1; }));
    ASSERT_EQ(notifier->notifications.size(), 1);
    EXPECT_TRUE(notifier->notifications.front().startsWith(QStringLiteral("Vocalith|The recording stops in")))
        << notifier->notifications.front().toStdString();

    // The key that is still down comes up: nothing more to end. The next press starts anew.
    dictation.present(DictationState::idle());
    QCoro::waitFor(dictation.handleFnEvent(FnKeyEvent::released));
    EXPECT_EQ(coordinators.back()->releases, 1);
    QCoro::waitFor(dictation.handleFnEvent(FnKeyEvent::pressed));
    EXPECT_EQ(coordinators.back()->presses, 2);

    // A recording that ends in time is not cut.
    dictation.present(DictationState::recording(QDateTime::currentDateTimeUtc(), RecordingSessionMode::dictation));
    EXPECT_TRUE(dictation.isRecordingLimitRunning());
    dictation.present(DictationState::transcribing());
    EXPECT_FALSE(dictation.isRecordingLimitRunning());
    dictation.present(DictationState::idle());
    QCoro::waitFor(controller->permissions().refreshPermissionsInBackground());
}

}  // namespace
