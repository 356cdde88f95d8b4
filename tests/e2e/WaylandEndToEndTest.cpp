// The whole application in a Wayland session: a headless sway with XWayland (and one without),
// a private session bus, the accessibility bus and the PulseAudio virtual microphone, against
// the local fake OpenAI service. The push-to-talk key is pressed with XTest on XWayland (which
// the application reads through XInput2), the text goes to native Wayland fields through the
// virtual keyboard.

#include "EndToEndSupport.h"
#include "FakeNotificationService.h"
#include "FakeService.h"
#include "FakeStatusNotifierWatcher.h"
#include "PulseAudioEnvironment.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSize>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>

// Xlib's macros (None, Bool, Status...) go last.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

using namespace vocalith::test;

namespace {

const QString phrase = QStringLiteral("the quick brown fox jumps over the lazy dog");
const QString apiKey = QStringLiteral("e2e-wayland-openai-key");

QString binaryDir()
{
    return qEnvironmentVariable("VOCALITH_BINARY_DIR");
}

// A window sway manages, as its tree shows it.
struct ManagedWindow {
    qint64 id = 0;
    qint64 pid = 0;
    QString shell;  // "xdg_shell" or "xwayland"
    bool focused = false;
};

void collectWindows(const QJsonObject& node, QList<ManagedWindow>& windows)
{
    if (node.contains(QStringLiteral("pid"))) {
        windows.append({node.value(QStringLiteral("id")).toInteger(), node.value(QStringLiteral("pid")).toInteger(),
                        node.value(QStringLiteral("shell")).toString(),
                        node.value(QStringLiteral("focused")).toBool()});
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray()) {
            collectWindows(child.toObject(), windows);
        }
    }
}

QList<ManagedWindow> managedWindows(const SwayCompositor& sway)
{
    QByteArray tree;
    EXPECT_EQ(sway.message({QStringLiteral("-t"), QStringLiteral("get_tree")}, &tree), 0);
    QList<ManagedWindow> windows;
    collectWindows(QJsonDocument::fromJson(tree).object(), windows);
    return windows;
}

QList<ManagedWindow> windowsOf(const SwayCompositor& sway, qint64 pid)
{
    QList<ManagedWindow> result;
    for (const ManagedWindow& window : managedWindows(sway)) {
        if (window.pid == pid) {
            result.append(window);
        }
    }
    return result;
}

// What the X server says of a window: mapped, override-redirect, its size.
struct XWindow {
    bool viewable = false;
    bool overrideRedirect = false;
    QSize size;
};

XWindow describeXWindow(const QString& id)
{
    QByteArray info;
    ChildProcess::run(QStringLiteral("/usr/bin/xwininfo"), {QStringLiteral("-id"), id}, 20000, &info);
    XWindow window;
    int width = 0;
    int height = 0;
    for (const QByteArray& raw : info.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("Map State:")) {
            window.viewable = line.endsWith("IsViewable");
        } else if (line.startsWith("Override Redirect State:")) {
            window.overrideRedirect = line.endsWith("yes");
        } else if (line.startsWith("Width:")) {
            width = line.mid(6).trimmed().toInt();
        } else if (line.startsWith("Height:")) {
            height = line.mid(7).trimmed().toInt();
        }
    }
    window.size = {width, height};
    return window;
}

// The application's X windows that are on screen.
QStringList visibleXWindowsOf(qint64 pid)
{
    QByteArray ids;
    ChildProcess::run(
        QStringLiteral("/usr/bin/xdotool"),
        {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"), QString::number(pid)},
        20000, &ids);
    return QString::fromLatin1(ids).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The right Ctrl key (X keycode 105), pressed or let go through XTest on XWayland, whose
// XInput2 the application watches. By its keycode: XWayland's keymap is the one the seat's
// keyboard last sent, after a dictation the application's own typing keymap, which has no
// Control_R for a tool to look up.
bool pushToTalkKey(bool down)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    const bool sent = XTestFakeKeyEvent(display, 105, down ? True : False, CurrentTime) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

// The title of the tray item the process `pid` registered with the panel (by its bus name);
// empty while there is none.
QString trayItemTitle(const QStringList& registered, qint64 pid)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    for (const QString& service : registered) {
        if (bus.interface()->servicePid(service).value() != pid) {
            continue;
        }
        QDBusMessage get =
            QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                           QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Title");
        const QDBusMessage reply = bus.call(get, QDBus::Block, 20000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty()) {
            return qvariant_cast<QDBusVariant>(reply.arguments().first()).variant().toString();
        }
    }
    return {};
}

// One session for the whole binary (Qt keeps its bus connection for the process).
class Desktop : public ::testing::Environment {
public:
    static inline std::unique_ptr<X11Environment> session;
    static inline std::unique_ptr<PulseAudioEnvironment> pulse;
    static inline std::unique_ptr<FakeNotificationService> notifications;
    static inline std::unique_ptr<FakeStatusNotifierWatcher> tray;
    static inline QString speech;
    static inline QString grammar;

    void SetUp() override
    {
        QString error;
        X11Environment::Options options;
        options.sway = SwayCompositor::Options{};
        session = X11Environment::start(options, &error);
        ASSERT_TRUE(session) << error.toStdString();
        // The seat has a keyboard, as a real one has: without one no window gets the keyboard focus.
        const vocalith::Result<void> keyboard = vocalith::VirtualKeyboardTyper::prepare({});
        ASSERT_TRUE(keyboard.ok()) << keyboard.error().message.toStdString();
        pulse = std::make_unique<PulseAudioEnvironment>();
        ASSERT_TRUE(pulse->start()) << pulse->errorText().toStdString();
        notifications = std::make_unique<FakeNotificationService>();
        ASSERT_TRUE(notifications->registerOnBus(session->sessionBusAddress()));
        tray = std::make_unique<FakeStatusNotifierWatcher>();
        ASSERT_TRUE(tray->registerOnBus(session->sessionBusAddress()));
        speech = session->scratchDir() + QStringLiteral("/phrase.wav");
        ASSERT_TRUE(PulseAudioEnvironment::synthesizeSpeech(phrase, speech));
        grammar = session->scratchDir() + QStringLiteral("/phrases.jsgf");
        QFile file(grammar);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("#JSGF V1.0;\ngrammar phrases;\npublic <phrase> = " + phrase.toUtf8() +
                   " | hello world | make it formal;\n");
    }

    void TearDown() override
    {
        tray.reset();
        notifications.reset();
        pulse.reset();
        session.reset();
    }
};

const auto* const desktop = ::testing::AddGlobalTestEnvironment(new Desktop);

class WaylandEndToEndTest : public ::testing::Test {
protected:
    QString runtime;
    QString appLog;
    FakeService openAI;
    std::unique_ptr<ChildProcess> app;

    void SetUp() override
    {
        runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        QDir().mkpath(runtime);
        appLog = applicationLogFor(Desktop::session->scratchDir());
        preferOpenAIWithKey(QStringLiteral("rightctrl"));
    }

    void TearDown() override
    {
        stopApp();
        openAI.stop();
    }

    // Starts the application as a Wayland session starts it (no QT_QPA_PLATFORM) and waits for
    // its configuration window, which start-up opens, to be managed by `sway`.
    bool startApp(const SwayCompositor& sway, const QStringList& extraEnvironment = {})
    {
        app = std::make_unique<ChildProcess>();
        const QStringList environment =
            QStringList{
                QStringLiteral("OPENAI_API_KEY=") + apiKey,
                QStringLiteral("VOCALITH_OPENAI_BASE_URL=http://127.0.0.1:%1").arg(openAI.port()),
                QStringLiteral("VOCALITH_LOG=stderr"),
            } +
            extraEnvironment;
        if (!app->start(binaryDir() + QStringLiteral("/src/app/vocalith"), {}, appLog, environment)) {
            return false;
        }
        return waitUntil([&] { return !windowsOf(sway, app->pid()).isEmpty(); }, 60000);
    }

    void stopApp()
    {
        stopCleanly(app, [this] { return appOutput(); });
    }

    // Whether the application's item, with its title, is on the panel's list.
    bool offersItsTrayItem()
    {
        return waitUntil([&] { return trayItemTitle(Desktop::tray->items, app->pid()) == QStringLiteral("Vocalith"); },
                         30000);
    }

    QStringList recordingsLeft() const { return QDir(runtime).entryList({QStringLiteral("vocalith-*")}, QDir::Files); }

    QString appOutput() const
    {
        QFile file(appLog);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // Presses the push-to-talk key on XWayland and waits for the recording to run.
    void press()
    {
        ASSERT_TRUE(pushToTalkKey(true));
        ASSERT_TRUE(waitUntil([&] { return !recordingsLeft().isEmpty(); }, 20000))
            << "no recording started: " << appOutput().toStdString();
    }

    bool isCapturing() const { return Desktop::pulse->isCapturingFor(app->pid()); }

    // Speaks the phrase into the microphone once the recording takes it, and lets go of the key
    // a moment after, as a person does.
    void speakAndRelease()
    {
        ASSERT_TRUE(waitUntil([&] { return isCapturing(); }, 20000)) << appOutput().toStdString();
        EXPECT_TRUE(Desktop::pulse->play(Desktop::speech));
        QThread::msleep(300);
        ASSERT_TRUE(pushToTalkKey(false));
    }
};

TEST_F(WaylandEndToEndTest, TheHUDIsAnUnmanagedXWindowAndTheNativeFieldKeepsTheFocus)
{
    SwayCompositor& sway = *Desktop::session->sway();
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--key"), apiKey},
                             Desktop::session->scratchDir()));
    ASSERT_TRUE(startApp(sway)) << appOutput().toStdString();
    // Its windows are X windows: the configuration window is one sway manages through XWayland.
    const QList<ManagedWindow> appWindows = windowsOf(sway, app->pid());
    ASSERT_EQ(appWindows.size(), 1);
    EXPECT_EQ(appWindows.first().shell, QStringLiteral("xwayland"));
    EXPECT_TRUE(offersItsTrayItem());

    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(field);
    const QList<ManagedWindow> before = managedWindows(sway);

    ASSERT_NO_FATAL_FAILURE(press());
    QString hud;
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const QString& id : visibleXWindowsOf(app->pid())) {
                if (describeXWindow(id).overrideRedirect) {
                    hud = id;
                }
            }
            return !hud.isEmpty();
        },
        20000))
        << appOutput().toStdString();
    const XWindow shown = describeXWindow(hud);
    EXPECT_TRUE(shown.viewable);
    EXPECT_EQ(shown.size, QSize(93, 42));
    // Nothing new for sway to manage, and the keyboard stays with the field.
    const QList<ManagedWindow> during = managedWindows(sway);
    EXPECT_EQ(during.size(), before.size());
    for (const ManagedWindow& window : during) {
        EXPECT_EQ(window.focused, window.pid == field->pid()) << window.pid;
    }
    EXPECT_EQ(field->hasFocus(), true);

    ASSERT_NO_FATAL_FAILURE(speakAndRelease());
    EXPECT_EQ(fieldText(*field, phrase), phrase) << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return !describeXWindow(hud).viewable; }, 20000));
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000));
    EXPECT_FALSE(appOutput().contains(apiKey));
}

// Notices go over the session bus whatever the windows run on.
TEST_F(WaylandEndToEndTest, AFailedDictationIsNotified)
{
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"), {QStringLiteral("--fail-status"), QStringLiteral("500")},
                             Desktop::session->scratchDir()));
    ASSERT_TRUE(startApp(*Desktop::session->sway())) << appOutput().toStdString();
    auto field = TextFieldPeer::start(TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(field);
    Desktop::notifications->received.clear();

    ASSERT_NO_FATAL_FAILURE(press());
    ASSERT_NO_FATAL_FAILURE(speakAndRelease());
    EXPECT_TRUE(waitUntil(
        [&] {
            for (const auto& notice : Desktop::notifications->received) {
                if (notice.body.contains(QStringLiteral("500"))) {
                    return true;
                }
            }
            return false;
        },
        30000))
        << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000));
    EXPECT_EQ(field->text(), QString());
}

// A spoken edit in a native Wayland field: the selection is read through the accessibility bus
// and the edited text typed over it.
class WaylandSpokenEdit : public WaylandEndToEndTest,
                          public ::testing::WithParamInterface<std::pair<const char*, QStringList>> {};

TEST_P(WaylandSpokenEdit, ReplacesTheSelection)
{
    const QString edited = QStringLiteral("Hello, World.");
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"),
                             {QStringLiteral("--recognize"), Desktop::grammar, QStringLiteral("--edit-reply"), edited},
                             Desktop::session->scratchDir()));
    ASSERT_TRUE(startApp(*Desktop::session->sway())) << appOutput().toStdString();
    const bool gtk = QByteArray(GetParam().first) == "GTK";
    auto field =
        TextFieldPeer::start(gtk ? TextFieldPeer::Toolkit::gtk : TextFieldPeer::Toolkit::qt, GetParam().second);
    ASSERT_TRUE(field);
    ASSERT_TRUE(field->setText(QStringLiteral("keep hello world")));
    ASSERT_TRUE(field->select(5, 16));

    ASSERT_NO_FATAL_FAILURE(press());
    ASSERT_NO_FATAL_FAILURE(speakAndRelease());
    const QString expected = QStringLiteral("keep ") + edited;
    EXPECT_EQ(fieldText(*field, expected), expected) << appOutput().toStdString();
    EXPECT_TRUE(waitUntil([&] { return recordingsLeft().isEmpty(); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(NativeFields, WaylandSpokenEdit,
                         ::testing::Values(std::pair{"GTK", QStringList{QStringLiteral("GDK_BACKEND=wayland")}},
                                           std::pair{"Qt", QStringList{QStringLiteral("QT_QPA_PLATFORM=wayland")}}),
                         [](const auto& info) { return std::string(info.param.first); });

// Without XWayland the application runs on Wayland and leaves the HUD out rather than show a
// window that would take the keyboard focus; its log and the doctor say why.
TEST_F(WaylandEndToEndTest, WithoutXWaylandTheHUDIsLeftOutAndTheDoctorSaysWhy)
{
    SwayCompositor::Options options;
    options.xwayland = false;
    QString error;
    const std::unique_ptr<SwayCompositor> sway = SwayCompositor::start(options, &error);
    ASSERT_TRUE(sway) << error.toStdString();
    ASSERT_TRUE(openAI.start(QStringLiteral("openai_fake.py"), {}, Desktop::session->scratchDir()));
    const QStringList session{QStringLiteral("WAYLAND_DISPLAY=") + sway->waylandDisplay(), QStringLiteral("DISPLAY="),
                              QStringLiteral("SWAYSOCK=") + sway->ipcSocket()};
    ASSERT_TRUE(startApp(*sway, session)) << appOutput().toStdString();
    const QList<ManagedWindow> appWindows = windowsOf(*sway, app->pid());
    ASSERT_EQ(appWindows.size(), 1);
    EXPECT_EQ(appWindows.first().shell, QStringLiteral("xdg_shell"));
    EXPECT_TRUE(offersItsTrayItem());
    const QString why = QStringLiteral("a Qt 6 window on Wayland takes the focus; there is no layer shell for it");
    EXPECT_TRUE(appOutput().contains(QStringLiteral("The HUD is left out: ") + why)) << appOutput().toStdString();

    QByteArray doctor;
    ChildProcess::run(binaryDir() + QStringLiteral("/src/app/vocalith"), {QStringLiteral("doctor")}, 60000, &doctor,
                      session);
    EXPECT_TRUE(QString::fromUtf8(doctor).contains(QStringLiteral("HUD:                 left out: ") + why))
        << doctor.toStdString();
    stopApp();  // while its compositor, which ends with this test, still runs
}

}  // namespace
