// Desktop integration on Wayland: a headless sway with XWayland, a private session bus and the
// accessibility bus, and text fields in other processes, native Wayland and XWayland.
#include "DesktopTestMain.h"
#include "MixedText.h"
#include "TextFieldPeer.h"
#include "TypingPlanReplay.h"
#include "X11Environment.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/wayland/DataControlClipboard.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QThread>

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <wayland-server.h>

namespace vocalith {
namespace {

using test::TextFieldPeer;
using Toolkit = TextFieldPeer::Toolkit;

// Checks typing, clipboard and failure handling against a live Wayland session. main starts the
// session through runDesktopTests, whose callback stores its address in this pointer, which does
// not own it. Typing tests start a text field in another process, send text through
// VirtualKeyboardTyper and compare what the field shows. Clipboard tests write through
// data-control and read back with wl-paste, a separate client. Fault tests talk to a compositor of
// their own, so breaking it leaves the shared one running. The seat's layout and the clipboard
// carry over between tests, so each test sets what it depends on.
test::X11Environment* environment = nullptr;

DesktopPlatform platform()
{
    return DesktopPlatform(SessionDescription::fromEnvironment());
}

// A text field to start: the toolkit, plus NAME=value settings that pin it to one windowing
// system, so a field meant to be native cannot come up through XWayland unnoticed.
struct Field {
    const char* name;
    Toolkit toolkit;
    QStringList environment;
};

const Field nativeGtk{"NativeGTK", Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")}};
const Field nativeQt{"NativeQt", Toolkit::qt, {QStringLiteral("QT_QPA_PLATFORM=wayland")}};
const Field xwaylandGtk{"XWaylandGTK", Toolkit::gtk, {QStringLiteral("GDK_BACKEND=x11")}};

std::unique_ptr<TextFieldPeer> startField(const Field& field)
{
    return TextFieldPeer::start(field.toolkit, field.environment);
}

TEST(WaylandPlatform, ChoosesTheVirtualKeyboard)
{
    const auto typer = platform().typer();
    EXPECT_EQ(typer.name, QStringLiteral("virtual keyboard")) << typer.reason.toStdString();
    EXPECT_TRUE(platform().typing().available) << platform().typing().reason.toStdString();
}

// What `vocalith doctor` says about this session's typing and clipboard.
TEST(WaylandPlatform, TheDoctorNamesTheBackEndsAndTheirProtocols)
{
    QByteArray output;
    test::ChildProcess::run(qEnvironmentVariable("VOCALITH_BINARY_DIR") + QStringLiteral("/src/app/vocalith"),
                            {QStringLiteral("doctor")}, 60000, &output);
    // Collapses the padding after each colon, so "Typing:    zwp" becomes "Typing: zwp" and the
    // checks do not depend on column widths.
    const QString text =
        QString::fromUtf8(output).replace(QRegularExpression(QStringLiteral(":\\s+")), QStringLiteral(": "));
    for (const char* expected : {"Session: Wayland (", "Typing: zwp_virtual_keyboard_v1 on Wayland ",
                                 "Clipboard: zwlr_data_control_manager_v1 on Wayland "}) {
        EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << " in:\n" << text.toStdString();
    }
}

// The text is a function pointer, so it is built when the case runs, not when the cases are
// listed. Cases are filled by position: one that sets a layout has to spell out the slot limit
// before it.
struct TypingCase {
    const char* name;
    Field field;
    QString (*text)();
    int slotLimit = 247;
    const char* layout = "us";
};

// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the struct as raw bytes.
void PrintTo(const TypingCase& c, std::ostream* out)
{
    *out << c.name;
}

class Typing : public ::testing::TestWithParam<TypingCase> {};

// Every character on a key of the keyboard's own, whatever layout the seat has; batches of
// few keys force keymap changes in the middle of the text, which XWayland clients take badly.
TEST_P(Typing, ArrivesExactly)
{
    const TypingCase& c = GetParam();
    // The layout stays on the seat after a test ends, so even the "us" cases set it; otherwise a
    // case run after the German one would inherit "de".
    ASSERT_EQ(environment->sway()->message({QStringLiteral("input"), QStringLiteral("type:keyboard"),
                                            QStringLiteral("xkb_layout"), QString::fromLatin1(c.layout)}),
              0);
    auto peer = startField(c.field);
    ASSERT_TRUE(peer);
    const QString text = c.text();
    VirtualKeyboardTyper::Options options;
    options.slotLimit = c.slotLimit;
    options.x11Display = environment->display();
    const Result<void> result = VirtualKeyboardTyper::type(text, options);
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    // The field's display can differ from the text sent, so the comparison is with the expected
    // display, not with the input.
    const QString shown = test::shownForText(text);
    EXPECT_TEXT(shown, peer->waitForText(shown));
}

// TypingCase takes a function without arguments, so the length is fixed here.
QString mixed1000()
{
    return test::mixedText(1000);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, Typing,
    ::testing::Values(TypingCase{"MixedIntoNativeGTK", nativeGtk, &mixed1000},
                      TypingCase{"TortureIntoNativeGTK", nativeGtk, &test::tortureText},
                      TypingCase{"MixedIntoNativeQt", nativeQt, &mixed1000},
                      TypingCase{"TortureIntoNativeQt", nativeQt, &test::tortureText},
                      TypingCase{"TortureIntoXWaylandGTKIn19KeyBatches", xwaylandGtk, &test::tortureText, 19},
                      TypingCase{"TortureIntoNativeGTKWithAGermanLayout", nativeGtk, &test::tortureText, 247, "de"},
                      TypingCase{"MixedIntoNativeQtWithAFrenchLayout", nativeQt, &mixed1000, 247, "fr"}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl held on another keyboard of the seat (a second virtual keyboard, as a physical one would
// be) while the text is typed: sway gives a client the modifiers of the keyboard each key comes
// from, so the virtual keyboard's keys, with none held, arrive as text and no shortcut fires
// (Ctrl+A would select everything typed so far).
TEST(WaylandTyping, CtrlHeldOnAnotherKeyboardDoesNotCombineWithTheText)
{
    auto peer = startField(nativeGtk);
    ASSERT_TRUE(peer);
    test::ChildProcess holder;
    // Types a mark, then holds Ctrl.
    ASSERT_TRUE(
        holder.start(QStringLiteral("wtype"), {QStringLiteral("x"), QStringLiteral("-M"), QStringLiteral("ctrl"),
                                               QStringLiteral("-s"), QStringLiteral("600000")}));
    // Seeing the mark proves that the second keyboard is connected and its keys reach this field.
    // The holder then sleeps for 600000 ms, ten minutes, so Ctrl stays down until it is killed
    // below.
    ASSERT_EQ(peer->waitForText(QStringLiteral("x")), QStringLiteral("x"));
    const QString text = QStringLiteral("abc, all of it: aaa zzz uuu\nend");
    const Result<void> result = VirtualKeyboardTyper::type(text, {});
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_TEXT(QStringLiteral("x") + text, peer->waitForText(QStringLiteral("x") + text));
    // Ending the process closes its connection, which removes its keyboard and the held Ctrl from
    // the seat.
    holder.killAndWait();
}

// A failed read gives a visible marker instead of an empty string, so it cannot pass for empty
// text. Without --no-newline, wl-paste would add a line end and exact comparisons would fail.
QString pasted()
{
    QByteArray output;
    if (test::ChildProcess::run(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")}, 10000, &output) != 0) {
        return QStringLiteral("<nothing to paste>");
    }
    return QString::fromUtf8(output);
}

// Asks once more after the deadline, so a condition met during the last sleep still counts. The
// condition must bear being run repeatedly, and a slow one can overrun the limit. No Qt events are
// processed while waiting.
template <typename F> bool waitUntil(F done, int ms = 20000)
{
    const QDeadlineTimer deadline(ms);
    while (!done() && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    return done();
}

// pgrep -f matches whole command lines and exits with 0 if at least one process matches, whoever
// started it.
bool keeperRuns()
{
    return test::ChildProcess::run(QStringLiteral("pgrep"),
                                   {QStringLiteral("-f"), QStringLiteral("vocalith-desktop keep-clipboard")},
                                   5000) == 0;
}

// No Vocalith window exists here: the clipboard is set through data-control alone.
TEST(WaylandClipboard, SetWithoutAWindowReadByOthersAndReplacedLast)
{
    const auto clipboard = platform().clipboard();
    ASSERT_EQ(clipboard.name, QStringLiteral("data-control")) << clipboard.reason.toStdString();
    const QString first = test::tortureText();
    clipboard.service->write(first);
    // Another process may not see the new text at once, so this polls. The failure message pastes
    // again and shows what the clipboard holds by then.
    EXPECT_TRUE(waitUntil([&] { return pasted() == first; })) << pasted().toStdString();
    clipboard.service->write(QStringLiteral("second"));
    EXPECT_TRUE(waitUntil([&] { return pasted() == QStringLiteral("second"); })) << pasted().toStdString();
}

TEST(WaylandClipboard, TheTextOutlivesTheApplicationUntilSomethingElseIsCopied)
{
    const QString text = QStringLiteral("kept after exit: ") + test::mixedText(200);
    {
        // Made directly in a block, so that its destructor at the closing brace plays the
        // application's exit.
        DataControlClipboard clipboard(
            {QString(), qEnvironmentVariable("VOCALITH_BINARY_DIR") + QStringLiteral("/src/app/vocalith-desktop")});
        clipboard.write(text);
        // Must succeed before the block ends: it shows the text was on offer, so the later paste
        // tests its survival alone.
        ASSERT_TRUE(waitUntil([&] { return pasted() == text; }));
    }
    // The application's part is gone; the keeper holds the text.
    EXPECT_TRUE(keeperRuns());
    EXPECT_EQ(pasted().toStdString(), text.toStdString());
    test::ChildProcess copier;
    ASSERT_TRUE(
        copier.start(QStringLiteral("wl-copy"), {QStringLiteral("--foreground"), QStringLiteral("something else")}));
    // With --foreground, wl-copy stays a child of this test and serves the new text itself. Losing
    // the clipboard is what should end the keeper.
    EXPECT_TRUE(waitUntil([] { return !keeperRuns(); })) << "the keeper stays after its text was replaced";
    EXPECT_EQ(pasted().toStdString(), "something else");
}

// A compositor with a seat and nothing else, as some offer: no virtual keyboard.
class BareCompositor {
public:
    // The socket and the seat are set up before the thread starts; from then on the event loop
    // runs on that thread alone.
    BareCompositor()
    {
        m_display = wl_display_create();
        m_socket = wl_display_add_socket_auto(m_display);
        wl_global_create(m_display, &wl_seat_interface, 1, nullptr, &BareCompositor::bindSeat);
        m_thread = std::thread([this] { wl_display_run(m_display); });
    }
    // The order matters: stop the loop, wait for its thread, then destroy. Destroying first would
    // free the display while the loop still uses it.
    ~BareCompositor()
    {
        wl_display_terminate(m_display);
        m_thread.join();
        wl_display_destroy(m_display);
    }
    QString socket() const { return QString::fromUtf8(m_socket); }

private:
    // Gives the client its seat object but sends no capabilities and sets no request handlers.
    static void bindSeat(wl_client* client, void*, std::uint32_t version, std::uint32_t id)
    {
        wl_resource_create(client, &wl_seat_interface, int(version), id);
    }

    wl_display* m_display = nullptr;
    // Owned by the display and valid only until it is destroyed; socket() returns a copy.
    const char* m_socket = nullptr;
    std::thread m_thread;
};

TEST(WaylandFaults, ACompositorWithoutAVirtualKeyboardIsNamedAndTypingFailsWithTheReason)
{
    BareCompositor bare;
    SessionDescription session = SessionDescription::fromEnvironment();
    // Only this copy of the session points at the bare compositor; the process environment stays
    // as it was.
    session.waylandDisplay = bare.socket();
    const DesktopPlatform desktop(session);
    const auto typer = desktop.typer();
    EXPECT_EQ(typer.name, QStringLiteral("none"));
    EXPECT_TRUE(typer.reason.contains(QLatin1String("zwp_virtual_keyboard_manager_v1"))) << typer.reason.toStdString();
    // Even the "none" choice carries a service, so callers get an error with a reason and need no
    // null check.
    const Result<void> result = typer.service->insert(QStringLiteral("hello"));
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.contains(QLatin1String("virtual keyboard")))
        << result.error().message.toStdString();
    EXPECT_FALSE(desktop.typing().available);
}

TEST(WaylandFaults, TheCompositorGoneMidTextEndsTypingWithAnErrorAtOnce)
{
    test::SwayCompositor::Options swayOptions;
    swayOptions.xwayland = false;
    QString problem;
    auto sway = test::SwayCompositor::start(swayOptions, &problem);
    ASSERT_TRUE(sway) << problem.toStdString();
    VirtualKeyboardTyper::Options options;
    options.displayName = sway->waylandDisplay();
    options.slotLimit = 4;  // many keymap changes, each with a pause: slow enough to cut off
    // At 50 ms a pause, seven keymap changes take 350 ms, already longer than the 300 ms wait
    // before the compositor is stopped.
    options.settleMs = 50;
    // The lambda holds options by reference. That works because the future is declared later and
    // its destructor waits for the thread, even when an assertion returns early.
    auto typing =
        std::async(std::launch::async, [&] { return VirtualKeyboardTyper::type(test::mixedText(400), options); });
    QThread::msleep(300);
    sway->stop();
    // Ten seconds is the ceiling for noticing the lost connection; a typer still waiting by then
    // fails here.
    ASSERT_EQ(typing.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const Result<void> result = typing.get();
    ASSERT_FALSE(result.ok());
    EXPECT_TRUE(result.error().message.contains(QLatin1String("compositor"))) << result.error().message.toStdString();
}

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    vocalith::test::X11Environment::Options options;
    // Requests sway, which the typing cases reach through environment->sway().
    options.sway = vocalith::test::SwayCompositor::Options{};
    return vocalith::test::runDesktopTests(argc, argv, options,
                                           [](vocalith::test::X11Environment& env) { vocalith::environment = &env; });
}
