// Browsers as people start them (no accessibility flag, no screen reader), on a private X display
// or, with --sway, as native Wayland windows under a headless sway: the application's own typer
// and selection detector, each text read back from the page.
#include "BrowserPeer.h"
#include "DesktopTestMain.h"
#include "LogCapture.h"
#include "X11Environment.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/atspi/AtspiBridge.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QThread>

#include <gtest/gtest.h>

namespace vocalith {
namespace {

using test::BrowserPeer;

bool onSway = false;

DesktopPlatform platform()
{
    return DesktopPlatform(SessionDescription::fromEnvironment());
}

// Keys pressed as a person presses them, by xdotool on X11 and wtype on Wayland (a keyboard of
// its own, whose first key the seat may lose: the first key is one that changes nothing).
bool pressKeys(const QStringList& keys)
{
    QStringList arguments;
    if (onSway) {
        arguments << QStringLiteral("-s") << QStringLiteral("300") << QStringLiteral("-k") << QStringLiteral("End");
        for (const QString& key : keys) {
            if (key.startsWith(QLatin1String("shift+"))) {
                arguments << QStringLiteral("-M") << QStringLiteral("shift") << QStringLiteral("-k") << key.mid(6)
                          << QStringLiteral("-m") << QStringLiteral("shift");
            } else {
                arguments << QStringLiteral("-k") << key;
            }
        }
        return QProcess::execute(QStringLiteral("wtype"), arguments) == 0;
    }
    arguments << QStringLiteral("key") << QStringLiteral("--delay") << QStringLiteral("20") << QStringLiteral("End")
              << keys;
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// "beta" of "... alpha beta gamma", selected with the keys.
bool selectTheWordBeforeTheLast()
{
    QStringList select;
    for (int i = 0; i < 6; ++i) {
        select << QStringLiteral("Left");
    }
    for (int i = 0; i < 4; ++i) {
        select << QStringLiteral("shift+Left");
    }
    return pressKeys(select);
}

// A person clicks into the window: without a window manager the X input focus would follow the
// pointer, and no window of the browser would be the one to ask whether it has caught up.
bool focusTheBrowser()
{
    return onSway ||
           QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
                              QStringLiteral("--name"), QStringLiteral("Field"), QStringLiteral("windowfocus"),
                              QStringLiteral("--sync")}) == 0;
}

std::optional<QString> detectSelection()
{
    const std::shared_ptr<SelectionDetecting> detector = platform().selectionDetector().service;
    return QCoro::waitFor(detector->detectSelectedText());
}

bool fieldOnTheBus()
{
    AtspiBridge& bridge = AtspiBridge::shared();
    const AccessibleElement focused = bridge.focusedElement();
    return focused && bridge.attribute(focused, QStringLiteral("AXRole")) ==
                          std::optional<AccessibilityValue>(QStringLiteral("entry"));
}

class Browsers : public ::testing::TestWithParam<BrowserPeer::Browser> {};

// One browser start for both: a dictation arrives exactly and is confirmed from the page (which
// Chromium shows on the accessibility bus only once asked), and with a word selected by the
// keyboard, the selection is seen and the edited text replaces it.
TEST_P(Browsers, DictationArrivesExactlyAndASpokenEditReplacesTheSelection)
{
    auto browser = BrowserPeer::start(GetParam(), onSway ? BrowserPeer::Platform::wayland : BrowserPeer::Platform::x11);
    ASSERT_TRUE(browser) << test::browserName(GetParam()) << " did not start";
    ASSERT_TRUE(focusTheBrowser());
    // A browser that has just started takes a moment to put its page on the accessibility bus;
    // people dictate into one that has been running.
    const QDeadlineTimer deadline(30000);
    while (!fieldOnTheBus() && !deadline.hasExpired()) {
        QThread::msleep(100);
    }
    const std::shared_ptr<TextInserting> typer = platform().typer().service;
    const QString text = QStringLiteral("Caf\u00E9 na\u00EFve \u2014 \u201Cdictated\u201D \U0001F44D\U0001F3FD "
                                        "\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F \u20AC \u00DF "
                                        "<b>&amp;</b> \u05E9\u05DC\u05D5\u05DD \u0645\u0631\u062D\u0628\u0627 "
                                        "\u65E5\u672C\u8A9E");
    // What the person had copied is theirs again after a paste (Chromium on Wayland gets part of
    // the text pasted).
    const QString copied = QStringLiteral("copied by the person");
    if (onSway) {
        ASSERT_EQ(QProcess::execute(QStringLiteral("wl-copy"), {copied}), 0);
    }
    {
        const test::LogCapture log(QStringLiteral("TextInsertionService"));
        const Result<void> typed = typer->insert(text);
        EXPECT_EQ(browser->waitFor(text).toStdString(), text.toStdString());
        ASSERT_TRUE(typed.ok()) << typed.error().message.toStdString();
        EXPECT_EQ(log.lines().filter(QStringLiteral("confirmed in the field")).size(), 1)
            << log.lines().join(u'\n').toStdString();
    }
    if (onSway) {
        QProcess paste;
        paste.start(QStringLiteral("wl-paste"), {QStringLiteral("--no-newline")});
        ASSERT_TRUE(paste.waitForFinished(10000));
        EXPECT_EQ(QString::fromUtf8(paste.readAllStandardOutput()), copied);
    }

    const QString before = text + QStringLiteral(" alpha beta gamma");
    ASSERT_TRUE(typer->insert(QStringLiteral(" alpha beta gamma")).ok());
    ASSERT_EQ(browser->waitFor(before).toStdString(), before.toStdString());
    ASSERT_TRUE(selectTheWordBeforeTheLast());
    EXPECT_EQ(detectSelection(), QStringLiteral("beta"));
    ASSERT_TRUE(typer->insert(QStringLiteral("BETA")).ok());
    const QString after = text + QStringLiteral(" alpha BETA gamma");
    EXPECT_EQ(browser->waitFor(after).toStdString(), after.toStdString());
}

// A browser started before the accessibility bus was on never joins it (its bridge cannot reach
// the bus here): a selection in it cannot be read, and the detector says so instead of taking it
// for none, with the browser's name.
TEST_P(Browsers, StartedOffTheBusHaveTheirSelectionSaidUnreadable)
{
    auto browser = BrowserPeer::start(GetParam(), onSway ? BrowserPeer::Platform::wayland : BrowserPeer::Platform::x11,
                                      {QStringLiteral("AT_SPI_BUS_ADDRESS=unix:path=/nonexistent")});
    ASSERT_TRUE(browser) << test::browserName(GetParam()) << " did not start";
    ASSERT_TRUE(focusTheBrowser());
    const std::shared_ptr<TextInserting> typer = platform().typer().service;
    ASSERT_TRUE(typer->insert(QStringLiteral("alpha beta gamma")).ok());
    ASSERT_EQ(browser->waitFor(QStringLiteral("alpha beta gamma")).toStdString(), "alpha beta gamma");
    ASSERT_TRUE(selectTheWordBeforeTheLast());
    const SelectionDetection detected = QCoro::waitFor(platform().selectionDetector().service->detectSelection());
    EXPECT_FALSE(detected.text);
    EXPECT_TRUE(detected.unreadable.contains(GetParam() == BrowserPeer::Browser::chromium ? u"chromium" : u"firefox"))
        << detected.unreadable.toStdString();
}

INSTANTIATE_TEST_SUITE_P(AsPeopleStartThem, Browsers,
                         ::testing::Values(BrowserPeer::Browser::chromium, BrowserPeer::Browser::firefox),
                         [](const auto& info) { return std::string(test::browserName(info.param)); });

}  // namespace
}  // namespace vocalith

int main(int argc, char** argv)
{
    vocalith::test::X11Environment::Options options;
    vocalith::onSway = vocalith::test::asksForSway(argc, argv);
    if (vocalith::onSway) {
        options.sway = vocalith::test::SwayCompositor::Options{};
    }
    return vocalith::test::runDesktopTests(argc, argv, options);
}
