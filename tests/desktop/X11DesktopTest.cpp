// Desktop integration against a real X server, session bus and accessibility bus, with text
// fields in other processes.
#include "FakeNotificationService.h"
#include "LogCapture.h"
#include "MixedText.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "core/SecretRedaction.h"
#include "desktop/AccessibilitySelectionReader.h"
#include "desktop/ClipboardService.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/FnKeyMonitor.h"
#include "desktop/NotificationService.h"
#include "desktop/TextInsertionService.h"
#include "desktop/atspi/AtspiBridge.h"
#include "desktop/x11/XInputKeySource.h"
#include "desktop/x11/XTestTyper.h"

#include <QClipboard>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <future>
#include <sys/wait.h>
#include <thread>

// Xlib's macros (None, Bool, Status...) go last.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace vocalith {
namespace {

using test::TextFieldPeer;
using Toolkit = TextFieldPeer::Toolkit;

test::X11Environment* environment = nullptr;

// The back ends the application would choose on this desktop.
DesktopPlatform platform()
{
    return DesktopPlatform(SessionDescription::fromEnvironment());
}

// The production sources for a key, as the application's key monitor tries them.
FnKeyMonitor::SourceFactory productionSources()
{
    return [desktop = platform()](const PushToTalkKey& key) { return desktop.keySources(key); };
}

template <typename F> bool spinUntil(F done, int ms = 30000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return done();
}

// The test's own connection, playing the user at the keyboard.
class UserDisplay {
public:
    explicit UserDisplay(const QString& name = {})
        : dpy(XOpenDisplay(name.isEmpty() ? nullptr : name.toLocal8Bit().constData()))
    {
    }
    ~UserDisplay()
    {
        if (dpy) {
            XCloseDisplay(dpy);
        }
    }
    std::vector<KeySym> keymap() const
    {
        int min = 0, max = 0, per = 0;
        XDisplayKeycodes(dpy, &min, &max);
        KeySym* syms = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
        std::vector<KeySym> all(syms, syms + (max - min + 1) * per);
        XFree(syms);
        return all;
    }
    void key(KeySym sym, bool down)
    {
        XTestFakeKeyEvent(dpy, XKeysymToKeycode(dpy, sym), down, CurrentTime);
        XSync(dpy, False);
    }
    unsigned lockedModifiers() const
    {
        XkbStateRec state = {};
        XkbGetState(dpy, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }
    Display* dpy;
};

// Counts the key presses the X server processes, whoever sends them and whichever window
// has the focus: a moment in the typing that does not wait for the field to catch up.
class KeyPressCounter {
public:
    KeyPressCounter() : m_dpy(XOpenDisplay(nullptr))
    {
        int event = 0, error = 0, major = 2, minor = 2;
        if (!m_dpy || !XQueryExtension(m_dpy, "XInputExtension", &m_opcode, &event, &error) ||
            XIQueryVersion(m_dpy, &major, &minor) != Success) {
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XIEventMask mask{XIAllMasterDevices, sizeof(bits), bits};
        XISelectEvents(m_dpy, DefaultRootWindow(m_dpy), &mask, 1);
        XSync(m_dpy, False);
    }
    ~KeyPressCounter()
    {
        if (m_dpy) {
            XCloseDisplay(m_dpy);
        }
    }

    // Whether `count` presses came after this counter was made, within 30 s.
    bool waitFor(int count)
    {
        const QDeadlineTimer deadline(30000);
        while (m_presses < count && !deadline.hasExpired() && m_dpy) {
            while (XPending(m_dpy) > 0) {
                XEvent event;
                XNextEvent(m_dpy, &event);
                if (event.xcookie.type == GenericEvent && event.xcookie.extension == m_opcode &&
                    event.xcookie.evtype == XI_RawKeyPress) {
                    ++m_presses;
                }
            }
            QThread::msleep(1);
        }
        return m_presses >= count;
    }

private:
    Display* m_dpy;
    int m_opcode = 0;
    int m_presses = 0;
};

TextInsertionService xtestService(XTestTyper::Options options = {})
{
    return TextInsertionService(
        QStringLiteral("XTest"),
        [options](const QString& text, QString* rest, TypingPreparation* prepared) {
            return XTestTyper::type(text, options, rest, prepared);
        },
        [options] { return XTestTyper::prepare(options); });
}

class Typing : public ::testing::TestWithParam<Toolkit> {};

TEST_P(Typing, MixedTextArrivesExactlyAndTheKeymapIsRestored)
{
    auto peer = TextFieldPeer::start(GetParam());
    ASSERT_TRUE(peer);
    UserDisplay user;
    const std::vector<KeySym> keymapBefore = user.keymap();
    const QString text = test::mixedText(1000);

    TextInsertionService service = xtestService();
    const Result<void> result = service.insert(text);
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_TEXT(text, peer->waitForText(text));
    EXPECT_EQ(user.keymap(), keymapBefore);
}

INSTANTIATE_TEST_SUITE_P(Fields, Typing, ::testing::Values(Toolkit::qt, Toolkit::gtk),
                         [](const auto& info) { return info.param == Toolkit::qt ? "Qt" : "GTK"; });

// The application's typer reads each text back from the field: what a field took whole is
// confirmed, and a text whose keys a field dropped fails whole to the clipboard rather than
// passing for typed.
TEST_P(Typing, WhatArrivedIsReadBackFromTheField)
{
    const QString text =
        QString::fromUtf8("Total: 12 \u20AC net, caf\u00E9 \u201Cna\u00EFve\u201D \U0001F44D\U0001F3FD");
    const std::shared_ptr<TextInserting> typer = platform().typer().service;
    {
        auto peer = TextFieldPeer::start(GetParam());
        ASSERT_TRUE(peer);
        const test::LogCapture log(QStringLiteral("TextInsertionService"));
        const Result<void> result = typer->insert(text);
        ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
        EXPECT_TEXT(text, peer->waitForText(text));
        EXPECT_TRUE(log.lines().filter(QStringLiteral("confirmed in the field")).size() == 1)
            << log.lines().join(u'\n').toStdString();
    }
    if (GetParam() == Toolkit::gtk) {
        auto dropping = TextFieldPeer::start(Toolkit::gtk, {QStringLiteral("TEXT_FIELD_PEER_DROP=\u20AC")});
        ASSERT_TRUE(dropping);
        const Result<void> result = typer->insert(text);
        ASSERT_FALSE(result.ok());
        EXPECT_TRUE(result.error().is(TextInsertionServiceError::textNotArrived))
            << result.error().message.toStdString();
        EXPECT_FALSE(result.error().remedy.isEmpty());
        EXPECT_EQ(typer->clipboardText(text), text);
        EXPECT_TEXT(QString(text).remove(QChar(0x20AC)), dropping->waitForText(QString(text).remove(QChar(0x20AC))));
    }
}

TEST_P(Typing, ControlCharactersAndBidiControlsAreLeftOut)
{
    auto peer = TextFieldPeer::start(GetParam());
    ASSERT_TRUE(peer);
    const QString text = QString::fromUtf8("a\x1b[2Jb\x7f\x08"
                                           "c\u0085\u202Ed\u2066e\u2069\x03\r\nf\tg");
    const QString shown = QString::fromUtf8("a[2Jbcde\nf\tg");
    ASSERT_TRUE(xtestService().insert(text).ok());
    EXPECT_TEXT(shown, peer->waitForText(shown));
}

// Letters, each of which would be a shortcut with Ctrl, between distinct characters that each
// take a remap of the one spare keycode.
QString slowText()
{
    QString text;
    for (int i = 0; i < 500; ++i) {
        text += QChar(u'a' + i % 26);
        text += QChar(char16_t(0x4E00 + i));
    }
    return text;
}

XTestTyper::Options slowTyping()
{
    XTestTyper::Options options;
    options.spareKeycodeLimit = 1;
    return options;
}

// The user presses Ctrl while the text is typed, and lets go once typing has paused: the field
// gets the text exactly, with no shortcut in between (Ctrl+A, Ctrl+U, Ctrl+Z would select,
// delete or undo).
TEST_P(Typing, CtrlPressedMidTextPausesTypingUntilItIsUp)
{
    auto peer = TextFieldPeer::start(GetParam());
    ASSERT_TRUE(peer);
    UserDisplay user;
    const test::LogCapture log(QStringLiteral("TextInsertionService"));
    const QString text = slowText();
    TextInsertionService service = xtestService(slowTyping());
    KeyPressCounter presses;
    auto typing = std::async(std::launch::async, [&] { return service.insert(text); });

    // A moment that has nothing to do with the typer's own steps: some keys have been typed.
    ASSERT_TRUE(presses.waitFor(40));
    user.key(XK_Control_L, true);
    ASSERT_TRUE(spinUntil(
        [&] { return log.lines().contains(QStringLiteral("INFO Typing paused while a modifier key is held")); }));
    ASSERT_NE(typing.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    const QString whilePaused = peer->text().value_or(QString());
    EXPECT_TRUE(text.startsWith(whilePaused)) << test::difference(text, whilePaused);
    user.key(XK_Control_L, false);

    const Result<void> result = typing.get();
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_TEXT(text, peer->waitForText(text));
    EXPECT_TRUE(log.lines().contains(QStringLiteral("INFO Typing resumed")));
}

// A person tapping Ctrl all through the text: some presses land between the typer's check and
// its key, or within a batch of keys sent between two checks, and the field still gets the text
// exactly, without a single shortcut. Once with a keymap change before nearly every key, once
// with plain keys, which go in whole batches.
TEST_P(Typing, CtrlTappedAllThroughTheTextChangesNothing)
{
    for (const auto& [text, options] :
         {std::pair{slowText(), slowTyping()}, std::pair{test::ascii1000(), XTestTyper::Options{}}}) {
        auto peer = TextFieldPeer::start(GetParam());
        ASSERT_TRUE(peer);
        TextInsertionService service = xtestService(options);
        std::atomic<bool> typed{false};
        std::thread tapper([&] {
            UserDisplay user;
            while (!typed) {
                user.key(XK_Control_L, true);
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                user.key(XK_Control_L, false);
                std::this_thread::sleep_for(std::chrono::milliseconds(8));
            }
        });
        const Result<void> result = service.insert(text);
        typed = true;
        tapper.join();
        ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
        EXPECT_TEXT(text, peer->waitForText(text));
    }
}

// Ctrl held past the patience: typing stops, what arrived is a prefix of the text and the
// clipboard's text is exactly the rest.
TEST_P(Typing, CtrlHeldTooLongStopsTypingAndLeavesTheRestForTheClipboard)
{
    auto peer = TextFieldPeer::start(GetParam());
    ASSERT_TRUE(peer);
    UserDisplay user;
    const std::vector<KeySym> keymapBefore = user.keymap();
    const QString text = slowText();
    XTestTyper::Options options = slowTyping();
    options.modifierPatienceMs = 300;
    TextInsertionService service = xtestService(options);
    KeyPressCounter presses;
    auto typing = std::async(std::launch::async, [&] { return service.insert(text); });

    // A moment that has nothing to do with the typer's own steps: some keys have been typed.
    ASSERT_TRUE(presses.waitFor(40));
    user.key(XK_Control_L, true);
    const Result<void> result = typing.get();
    user.key(XK_Control_L, false);
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.contains(QStringLiteral("modifier key was held")))
        << result.error().message.toStdString();

    const QString rest = service.clipboardText(text);
    ASSERT_FALSE(rest.isEmpty());
    ASSERT_LT(rest.size(), text.size());
    const QString typed = text.left(text.size() - rest.size());
    EXPECT_TRUE(text.endsWith(rest));
    EXPECT_TEXT(typed, peer->waitForText(typed));
    EXPECT_EQ(user.keymap(), keymapBefore);
}

TEST(TypingWithUserState, HeldShiftAndCapsLockDoNotAlterTheText)
{
    auto peer = TextFieldPeer::start(Toolkit::qt);
    ASSERT_TRUE(peer);
    UserDisplay user;
    user.key(XK_Shift_L, true);
    XkbLockModifiers(user.dpy, XkbUseCoreKbd, LockMask, LockMask);
    XSync(user.dpy, False);

    const QString text = QStringLiteral("Hello, World abc XYZ ß 中");
    ASSERT_TRUE(xtestService().insert(text).ok());
    EXPECT_TEXT(text, peer->waitForText(text));
    EXPECT_TRUE(user.lockedModifiers() & LockMask);  // Caps Lock is the user's again

    XkbLockModifiers(user.dpy, XkbUseCoreKbd, LockMask, 0);
    user.key(XK_Shift_L, false);
}

TEST(TypingWithUserState, KeymapWithoutSpareKeycodesBorrowsKeysAndGivesThemBack)
{
    auto peer = TextFieldPeer::start(Toolkit::qt);
    ASSERT_TRUE(peer);
    UserDisplay user;
    // Prepared while the keymap still has spare keycodes: what typing finds is read when it starts.
    TextInsertionService service = xtestService();
    std::unique_ptr<TypingPreparation> prepared = service.prepare();
    ASSERT_TRUE(prepared);
    int min = 0, max = 0;
    XDisplayKeycodes(user.dpy, &min, &max);
    const std::vector<KeySym> original = user.keymap();
    const int per = static_cast<int>(original.size()) / (max - min + 1);
    std::vector<int> filled;
    for (int code = min; code <= max; ++code) {
        const auto begin = original.begin() + (code - min) * per;
        if (std::all_of(begin, begin + per, [](KeySym s) { return s == NoSymbol; })) {
            KeySym sym = XK_F35;
            XChangeKeyboardMapping(user.dpy, code, 1, &sym, 1);
            filled.push_back(code);
        }
    }
    XSync(user.dpy, False);
    ASSERT_FALSE(filled.empty());
    const std::vector<KeySym> full = user.keymap();

    const QString text = QStringLiteral("日本語のテキスト, 中文 and Ωμέγα 😀\n");
    const Result<void> result = service.insertPrepared(text, std::move(prepared));
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_TEXT(text, peer->waitForText(text));
    EXPECT_EQ(user.keymap(), full);

    for (const int code : filled) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(user.dpy, code, 1, &none, 1);
    }
    XSync(user.dpy, False);
}

TEST(TypingWithUserState, ASignalMidTextRestoresTheKeymap)
{
    UserDisplay user;
    const std::vector<KeySym> before = user.keymap();
    test::ChildProcess helper;
    // Thousands of characters off the keymap: a hundred and more remaps, so the signal
    // lands while the keymap is changed.
    QString text;
    for (char16_t c = 0x4E00; c < 0x4E00 + 3000; ++c) {
        text += QChar(c);
    }
    ASSERT_TRUE(helper.start(qEnvironmentVariable("VOCALITH_BINARY_DIR") +
                                 QStringLiteral("/tests/desktop/desktop_typer_helper"),
                             {QStringLiteral("300"), text}));
    ASSERT_TRUE(spinUntil([&] { return user.keymap() != before; }));
    helper.signal(SIGTERM);
    ASSERT_TRUE(helper.waitForExit(30000));
    EXPECT_EQ(helper.exitCode(), -1);  // ended by the signal, as asked
    EXPECT_EQ(user.keymap(), before);
}

TEST(XServerGone, TypingFailsClearlyAndTheHeldKeyIsReleased)
{
    auto server = test::XvfbServer::start();
    ASSERT_TRUE(server);

    // A key monitor on that display with the key held.
    UserDisplay user(server->display());
    std::vector<FnKeyEvent> events;
    FnKeyMonitor monitor(PushToTalkKey::fromName(QStringLiteral("rightctrl")), [&](const PushToTalkKey& key) {
        std::vector<std::unique_ptr<KeyStateSource>> sources;
        sources.push_back(std::make_unique<XInputKeySource>(key.x11Keycode(), server->display()));
        return sources;
    });
    monitor.setOnEvent([&](FnKeyEvent e) { events.push_back(e); });
    ASSERT_TRUE(monitor.start().ok());
    user.key(XK_Control_R, true);
    ASSERT_TRUE(spinUntil([&] { return events.size() == 1; }));

    // Typing that needs remaps, so it is slow enough to be cut off.
    XTestTyper::Options options;
    options.displayName = server->display();
    options.settleMs = 200;
    auto typing = std::async(std::launch::async, [&] {
        return xtestService(options).insert(QString(100, QChar(0x4E00)) + test::mixedText(300));
    });
    QThread::msleep(300);
    XCloseDisplay(user.dpy);
    user.dpy = nullptr;
    server->stop();

    ASSERT_EQ(typing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const Result<void> result = typing.get();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().is(TextInsertionServiceError::eventCreationFailed));
    EXPECT_EQ(result.error().domain, QStringLiteral("TextInsertionServiceError"));

    ASSERT_TRUE(spinUntil([&] { return events.size() == 2; }));
    EXPECT_EQ(events, (std::vector<FnKeyEvent>{FnKeyEvent::pressed, FnKeyEvent::released}));

    const Result<void> afterwards = xtestService(options).insert(QStringLiteral("x"));
    ASSERT_FALSE(afterwards.ok());
    EXPECT_EQ(afterwards.error().description, QStringLiteral("Accessibility permission is required to insert text."));
}

TEST(KeyMonitorOnX11, XInput2EdgesOfTheConfiguredKey)
{
    std::vector<FnKeyEvent> events;
    FnKeyMonitor monitor(PushToTalkKey::fromName(QStringLiteral("rightctrl")), productionSources());
    monitor.setOnEvent([&](FnKeyEvent e) { events.push_back(e); });
    ASSERT_TRUE(monitor.start().ok());
    ASSERT_TRUE(monitor.watchedDevices().join(u' ').contains(QStringLiteral("XInput2")));
    UserDisplay user;
    user.key(XK_Control_R, true);
    user.key(XK_a, true);
    user.key(XK_a, false);
    user.key(XK_Control_R, false);
    user.key(XK_b, true);
    user.key(XK_b, false);
    user.key(XK_Control_R, true);
    ASSERT_TRUE(spinUntil([&] { return events.size() == 3; }));
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
    EXPECT_EQ(events, (std::vector<FnKeyEvent>{FnKeyEvent::pressed, FnKeyEvent::released, FnKeyEvent::pressed}));
    user.key(XK_Control_R, false);
    monitor.stop();
}

TEST(KeyMonitorOnX11, FnNeedsAReadableKeyboard)
{
    FnKeyMonitor monitor(PushToTalkKey::fromName(QStringLiteral("fn")), productionSources());
    const Result<void> result = monitor.start();
    ASSERT_FALSE(result.ok());  // no /dev/input here; XInput2 cannot see Fn
    EXPECT_TRUE(result.error().is(FnKeyMonitorError::inputMonitoringPermissionMissing));
}

QString readClipboard(const QString& target = QStringLiteral("UTF8_STRING"))
{
    QTemporaryDir scratch;
    const QString output = scratch.filePath(QStringLiteral("clipboard"));
    test::ChildProcess xclip;
    if (!xclip.start(QStringLiteral("xclip"),
                     {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                      QStringLiteral("-t"), target},
                     output, {}, QStringLiteral("/dev/null"))) {
        return {};
    }
    // We own the clipboard: keep answering xclip's requests while it reads.
    spinUntil([&] { return !xclip.isRunning(); });
    QFile file(output);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

TEST(Clipboard, HoldsOnlyTheTextWrittenFromAnyThread)
{
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>old</b>"));
    mime->setText(QStringLiteral("old"));
    QGuiApplication::clipboard()->setMimeData(mime);

    ClipboardService clipboard;
    const QString text = QStringLiteral("Grüße, 世界 😀\nsecond line");
    clipboard.write(text);
    EXPECT_EQ(readClipboard(), text);
    EXPECT_FALSE(readClipboard(QStringLiteral("TARGETS")).contains(QStringLiteral("text/html")));

    const QString fromWorker = QStringLiteral("from the coordinator's thread");
    std::thread([&] { clipboard.write(fromWorker); }).join();
    ASSERT_TRUE(spinUntil([&] { return QGuiApplication::clipboard()->text() == fromWorker; }));
    EXPECT_EQ(readClipboard(), fromWorker);
}

class Selection : public ::testing::TestWithParam<Toolkit> {};

// Through the application's detector: the focus seeded from the X input focus. The bridge
// asked directly below has no seed hint and searches the accessibility tree.
std::optional<QString> detect()
{
    const std::shared_ptr<SelectionDetecting> detector = platform().selectionDetector().service;
    return QCoro::waitFor(detector->detectSelectedText());
}

TEST_P(Selection, ReadsTheFocusedFieldsSelection)
{
    auto peer = TextFieldPeer::start(GetParam());
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->setText(QStringLiteral("hello brave new world")));
    ASSERT_TRUE(peer->select(6, 15));
    // A toolkit that has just started (on a loaded machine) may not show its field or the
    // selection on the accessibility bus at once: wait until it does.
    ASSERT_TRUE(spinUntil(
        [] {
            const AccessibleElement focused = AtspiBridge::shared().focusedElement();
            return focused && AtspiBridge::shared().attribute(focused, QStringLiteral("AXSelectedTextRange")) ==
                                  std::optional<AccessibilityValue>(TextRange{6, 9});
        },
        60000));
    EXPECT_EQ(detect(), QStringLiteral("brave new"));
    // Nothing of ours stays on the accessibility bus once the selection is read (see
    // AtspiBridge: a client that stays can slow every keystroke in every GTK application).
    EXPECT_FALSE(AtspiBridge::shared().isConnected());
    ASSERT_TRUE(peer->select(3, 3));
    EXPECT_EQ(detect(), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Fields, Selection, ::testing::Values(Toolkit::qt, Toolkit::gtk),
                         [](const auto& info) { return info.param == Toolkit::qt ? "Qt" : "GTK"; });

TEST(SelectionFaults, AnObjectThatDiesBetweenTwoCallsGivesNone)
{
    auto peer = TextFieldPeer::start(Toolkit::qt);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->setText(QStringLiteral("doomed text")));
    ASSERT_TRUE(peer->select(0, 6));
    const AccessibleElement element = AtspiBridge::shared().focusedElement();
    ASSERT_TRUE(element);
    EXPECT_EQ(AtspiBridge::shared().attribute(element, QStringLiteral("AXSelectedText")),
              std::optional<AccessibilityValue>(QStringLiteral("doomed")));
    peer->kill();

    AccessibilitySelectionReader reader({}, [&] { return element; });
    EXPECT_EQ(reader.readSelectedText(), std::nullopt);
}

TEST(Notifications, OffWithoutAServiceThenDeliveredSeparately)
{
    NotificationService without;
    EXPECT_FALSE(without.isEnabled());
    without.notify(QStringLiteral("lost"), QStringLiteral("nobody listens"));

    test::FakeNotificationService fake;
    ASSERT_TRUE(fake.registerOnBus(environment->sessionBusAddress()));
    NotificationService service;
    ASSERT_TRUE(service.isEnabled());
    QCoro::waitFor(service.requestAuthorization());
    service.notify(QStringLiteral("Vocalith"), QStringLiteral("Text copied to clipboard"));
    service.notify(QStringLiteral("Vocalith"), QStringLiteral("Text copied to clipboard"));
    ASSERT_TRUE(spinUntil([&] { return fake.received.size() == 2; }));
    for (const auto& n : fake.received) {
        EXPECT_EQ(n.summary, QStringLiteral("Vocalith"));
        EXPECT_EQ(n.body, QStringLiteral("Text copied to clipboard"));
        EXPECT_EQ(n.replacesId, 0u);
    }
    // The fake answers on this thread: ask from another one.
    auto description = std::async(std::launch::async, [] { return NotificationService::serverDescription(); });
    ASSERT_TRUE(spinUntil([&] { return description.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_EQ(description.get(), QStringLiteral("fake-notifications 1.0"));
}

// A transcript is plain text: where the server reads markup it is escaped, elsewhere sent as it
// is; a key the process holds never reaches a notice.
TEST(Notifications, BodiesArePlainTextWithKeysRedacted)
{
    rememberSecret(QStringLiteral("sk-notice-secret-0123456789"));
    const QString transcript = QStringLiteral("<b>bold</b> & <a href=\"x\">link</a> sk-notice-secret-0123456789");
    for (const bool markup : {true, false}) {
        test::FakeNotificationService fake;
        if (markup) {
            fake.capabilities << QStringLiteral("body-markup");
        }
        ASSERT_TRUE(fake.registerOnBus(environment->sessionBusAddress()));
        NotificationService service;
        ASSERT_TRUE(spinUntil([&] { return fake.capabilityQuestions == 1; }));
        QCoreApplication::processEvents();
        service.notify(QStringLiteral("Vocalith"), transcript);
        ASSERT_TRUE(spinUntil([&] { return fake.received.size() == 1; }));
        const QString plain = QStringLiteral("<b>bold</b> & <a href=\"x\">link</a> <redacted>");
        EXPECT_EQ(fake.received.front().body, markup ? plain.toHtmlEscaped() : plain) << markup;
    }
}

TEST(Permissions, ReadFromWhatWorks)
{
    const DesktopPlatform desktop = platform();
    EXPECT_TRUE(desktop.hasAccessibility());
    EXPECT_TRUE(desktop.keyMonitoring(PushToTalkKey::fromName(QStringLiteral("rightctrl"))).canListen);
    const KeyMonitoringReport fn = desktop.keyMonitoring(PushToTalkKey::fromName(QStringLiteral("fn")));
    EXPECT_FALSE(fn.canListen);
    EXPECT_FALSE(fn.xinput2);  // XInput2 cannot see Fn: not even asked
}

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QString error;
    auto env = vocalith::test::X11Environment::start(&error);
    if (!env) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
    }
    vocalith::environment = env.get();
    int status = 0;
    {
        qputenv("QT_NO_GLIB", "1");  // as the application's event loop runs (createGuiApplication)
        QGuiApplication app(argc, argv);
        qunsetenv("QT_NO_GLIB");
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    env.reset();
    return status;
}
