// The focused field's selection on Wayland: a headless sway with XWayland, a private session
// bus and the accessibility bus, and text fields in other processes, native Wayland and
// XWayland. A spoken edit reads the selection there and types the new text over it.
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "desktop/AccessibilitySelectionReader.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/atspi/AtspiBridge.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

namespace vocalith {
namespace {

using test::TextFieldPeer;
using Toolkit = TextFieldPeer::Toolkit;

test::X11Environment* environment = nullptr;

DesktopPlatform platform()
{
    return DesktopPlatform(SessionDescription::fromEnvironment());
}

// Through the application's detector, in this process: the focus as the bus's events left it.
std::optional<QString> detect()
{
    const std::shared_ptr<SelectionDetecting> detector = platform().selectionDetector().service;
    return QCoro::waitFor(detector->detectSelectedText());
}

// Through the same detector in a process that has just started and seen no focus event: the
// focus is found in the accessibility tree, as at the application's first dictation.
std::optional<QString> detectInANewProcess()
{
    QByteArray output;
    const int status = test::ChildProcess::run(qEnvironmentVariable("VOCALITH_BINARY_DIR") +
                                                   QStringLiteral("/tests/desktop/desktop_selection_reader_helper"),
                                               {}, 60000, &output);
    EXPECT_EQ(status, 0) << output.toStdString();
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith("selected ")) {
            return QString::fromUtf8(QByteArray::fromBase64(line.mid(9)));
        }
    }
    return std::nullopt;
}

template <typename F> bool waitUntil(F done, int ms = 60000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(10);
    }
    return done();
}

// Until the bus shows `range` selected in the focused field: a toolkit that has just started,
// on a loaded machine, may not show its field or the selection there at once.
bool waitForSelectionOnTheBus(TextRange range)
{
    return waitUntil([range] {
        const AccessibleElement focused = AtspiBridge::shared().focusedElement();
        return focused && AtspiBridge::shared().attribute(focused, QStringLiteral("AXSelectedTextRange")) ==
                              std::optional<AccessibilityValue>(range);
    });
}

Result<void> typeText(const QString& text)
{
    return VirtualKeyboardTyper::type(text, VirtualKeyboardTyper::Options{});
}

struct Field {
    const char* name;
    Toolkit toolkit;
    QStringList environment;
};

void PrintTo(const Field& field, std::ostream* out)
{
    *out << field.name;
}

const Field nativeGtk{"NativeGTK", Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")}};
const Field nativeQt{"NativeQt", Toolkit::qt, {QStringLiteral("QT_QPA_PLATFORM=wayland")}};
const Field xwaylandGtk{"XWaylandGTK", Toolkit::gtk, {QStringLiteral("GDK_BACKEND=x11")}};

std::unique_ptr<TextFieldPeer> startField(const Field& field)
{
    return TextFieldPeer::start(field.toolkit, field.environment);
}

class SpokenEdit : public ::testing::TestWithParam<Field> {};

// The selection is read exactly, and the new text typed over it replaces it: the text after the
// selection (not ASCII, with a character outside the BMP) stays as it was.
TEST_P(SpokenEdit, ReadsTheSelectionAndTypingReplacesIt)
{
    auto peer = startField(GetParam());
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->setText(QStringLiteral("hello brave new 世界 😀")));
    ASSERT_TRUE(peer->select(6, 15));
    ASSERT_TRUE(waitForSelectionOnTheBus({6, 9}));

    EXPECT_EQ(detect(), QStringLiteral("brave new"));
    EXPECT_EQ(detectInANewProcess(), QStringLiteral("brave new"));

    const Result<void> typed = typeText(QStringLiteral("bold ünïcode 😀"));
    ASSERT_TRUE(typed.ok()) << typed.error().message.toStdString();
    const QString expected = QStringLiteral("hello bold ünïcode 😀 世界 😀");
    EXPECT_EQ(peer->waitForText(expected), expected);
}

INSTANTIATE_TEST_SUITE_P(Fields, SpokenEdit, ::testing::Values(nativeGtk, nativeQt, xwaylandGtk),
                         [](const auto& info) { return std::string(info.param.name); });

// Three windows; the compositor moves the keyboard from one to the next, and the word selected
// there is read: in this process (the focus from the bus's focus events) and in a new one (the
// focus found in the tree, XWayland's input focus unasked). A GTK field drops its selection
// when another application selects (it loses the primary selection), so each window selects its
// word once it has the focus.
TEST(FocusMoves, TheSelectionReadIsTheFocusedWindows)
{
    struct Window {
        const Field& field;
        QString text;
        std::unique_ptr<TextFieldPeer> peer;
    };
    Window windows[] = {
        {nativeGtk, QStringLiteral("alpha from GTK"), nullptr},
        {nativeQt, QStringLiteral("beta from Qt"), nullptr},
        {xwaylandGtk, QStringLiteral("gamma from XWayland"), nullptr},
    };
    for (Window& window : windows) {
        window.peer = startField(window.field);
        ASSERT_TRUE(window.peer) << window.field.name;
        ASSERT_TRUE(window.peer->setText(window.text));
    }
    // Native to native both ways, to XWayland and back to native.
    for (const int next : {0, 1, 2, 1, 0}) {
        Window& window = windows[next];
        SCOPED_TRACE(window.field.name);
        ASSERT_EQ(
            environment->sway()->message({QStringLiteral("[pid=%1]").arg(window.peer->pid()), QStringLiteral("focus")}),
            0);
        ASSERT_TRUE(waitUntil([&] {
            for (Window& other : windows) {
                if (other.peer->hasFocus() != (&other == &window)) {
                    return false;
                }
            }
            return true;
        }));
        const int length = static_cast<int>(window.text.indexOf(u' '));
        ASSERT_TRUE(window.peer->select(0, length));
        ASSERT_TRUE(waitForSelectionOnTheBus({0, length}));
        const QString selected = window.text.left(length);
        EXPECT_EQ(detect(), selected);
        EXPECT_EQ(detectInANewProcess(), selected);
    }

    const Result<void> typed = typeText(QStringLiteral("omega"));
    ASSERT_TRUE(typed.ok()) << typed.error().message.toStdString();
    EXPECT_EQ(windows[0].peer->waitForText(QStringLiteral("omega from GTK")), QStringLiteral("omega from GTK"));
    EXPECT_EQ(windows[1].peer->text(), windows[1].text);
    EXPECT_EQ(windows[2].peer->text(), windows[2].text);
}

// The focus looked for in a process that has seen no focus event: a window with more objects
// than one search visits, listed on the bus before the focused field's, must not spend it.
TEST(FocusMoves, ALargeWindowElsewhereDoesNotHideTheFocusedField)
{
    auto large = TextFieldPeer::start(
        Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland"), QStringLiteral("TEXT_FIELD_PEER_LABELS=5000")});
    ASSERT_TRUE(large);
    auto peer = startField(nativeQt);
    ASSERT_TRUE(peer);
    ASSERT_TRUE(peer->setText(QStringLiteral("find me here")));
    ASSERT_TRUE(peer->select(5, 7));
    ASSERT_TRUE(waitUntil([&] { return large->hasFocus() == false; }));
    ASSERT_TRUE(waitForSelectionOnTheBus({5, 2}));
    EXPECT_EQ(detectInANewProcess(), QStringLiteral("me"));
}

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    QString error;
    vocalith::test::X11Environment::Options options;
    options.sway = vocalith::test::SwayCompositor::Options{};
    auto env = vocalith::test::X11Environment::start(options, &error);
    if (!env) {
        std::fprintf(stderr, "cannot start the test desktop: %s\n", qPrintable(error));
        return 1;
    }
    vocalith::environment = env.get();
    // The seat has no keyboard, and no field the keyboard focus, until one exists.
    if (const auto prepared = vocalith::VirtualKeyboardTyper::prepare({}); !prepared.ok()) {
        std::fprintf(stderr, "no virtual keyboard: %s\n", qPrintable(prepared.error().message));
        return 1;
    }
    int status = 0;
    {
        qputenv("QT_NO_GLIB", "1");  // as the application's event loop runs (createGuiApplication)
        QCoreApplication app(argc, argv);
        qunsetenv("QT_NO_GLIB");
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    env.reset();
    return status;
}
