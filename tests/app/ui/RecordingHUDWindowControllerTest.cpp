/*
 * Checks the floating recording panel at three levels: the pure functions for dot size, panel
 * origin and window flags against fixed tables, the controller's model without a window, and the
 * real Quick window on a display. The display tests set a mode or level, show the panel, then find
 * items by object name under view() and compare their properties. The controller picks its screen
 * from the pointer, so tests that compare frames move the pointer first. State that arrives
 * through events is polled with waitUntil. The focus and click test also drives xdotool, so it
 * needs an X server.
 */
#include "app/ui/RecordingHUDWindowController.h"
#include "LogCapture.h"
#include "UiTestSupport.h"

#include <QAccessible>
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRasterWindow>
#include <QScreen>
#include <QtMath>

#include <cmath>
#include <gtest/gtest.h>

using namespace vocalith;
using vocalith::test::findVisibleItem;
using vocalith::test::runTool;
using vocalith::test::waitUntil;

namespace {

// A plain window that records the presses it receives.
class PressRecorder : public QRasterWindow {
public:
    // Compared with exactly 1 after a single click, so a click swallowed by the panel would leave
    // it at 0.
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// The panel's screen follows the pointer, so this polls until the new position reads back;
// otherwise a caller could show the panel while the old position still counts.
void movePointer(QPoint to)
{
    QCursor::setPos(to);
    waitUntil([&] { return QCursor::pos() == to; });
}

// Returns null for an index past the last screen, which lets the two-display test skip itself on a
// display with one screen.
QScreen* screenAt(int index)
{
    const QList<QScreen*> screens = QGuiApplication::screens();
    return index < screens.size() ? screens.at(index) : nullptr;
}

// States the placement rule apart from the controller: centred horizontally, bottom edge 74 px
// above the bottom of the screen. On a 1280x800 screen at the origin a 93x42 panel gets x =
// floor(640 - 46.5 + 0.5) = 594 and y = 800 - 74 - 42 = 684. qFloor rounds downwards for negative
// coordinates too, so a screen left of the origin follows the same rule.
QRect expectedFrame(const QRect& screen, QSize size)
{
    const int x = qFloor(screen.x() + screen.width() / 2.0 - size.width() / 2.0 + 0.5);
    return {QPoint(x, screen.y() + screen.height() - 74 - size.height()), size};
}

QString visibleText(QQuickItem* root, const char* name)
{
    QQuickItem* item = findVisibleItem(root, QString::fromLatin1(name));
    return item != nullptr ? item->property("text").toString() : QStringLiteral("<none>");
}

}  // namespace

TEST(RecordingHUDModel, DotFormulasMatchTheReferenceTable)
{
    // One published level with the expected opacity and scale of the three dots, in dot order.
    struct Row {
        double level;
        double opacity[3];
        double scale[3];
    };
    const Row rows[] = {
        {0.0, {0.38, 0.46, 0.42}, {0.3, 0.3, 0.3}},
        {0.25, {0.5569, 0.6118, 0.5292}, {0.5642, 0.6164, 0.5267}},
        {0.5, {0.6714, 0.7379, 0.6764}, {0.695, 0.807, 0.7014}},
        {1.0, {0.86, 0.94, 0.90}, {0.8904, 1.092, 0.9624}},
        // The view clamps whatever was published.
        {-0.5, {0.38, 0.46, 0.42}, {0.3, 0.3, 0.3}},
        {3.0, {0.86, 0.94, 0.90}, {0.8904, 1.092, 0.9624}},
        {std::nan(""), {0.38, 0.46, 0.42}, {0.3, 0.3, 0.3}},
    };
    for (const Row& row : rows) {
        // The table is rounded to at most four decimals, hence the tolerance of 1e-4. At level 0.5
        // the middle dot, for example, has opacity 0.7379 and scale 0.807.
        for (int dot = 0; dot < 3; ++dot) {
            EXPECT_NEAR(RecordingHUDModel::dotOpacity(dot, row.level), row.opacity[dot], 1e-4)
                << "level " << row.level << " dot " << dot;
            EXPECT_NEAR(RecordingHUDModel::dotScale(dot, row.level), row.scale[dot], 1e-4)
                << "level " << row.level << " dot " << dot;
        }
    }
}

TEST(RecordingHUDWindowController, UpdateClampsTheLevelAndLeavesThePanelAlone)
{
    RecordingHUDWindowController hud;
    // A fresh model starts slightly above silence, not at 0.
    EXPECT_FLOAT_EQ(hud.model().level(), 0.04f);
    // The order matters: NaN comes after 0.5, so the expected 0 shows that it is published as
    // silence and does not leave the previous level standing. The 1.0 after it shows that a NaN
    // does not stick.
    const std::pair<float, float> cases[] = {
        {-0.5f, 0.0f}, {3.0f, 1.0f}, {0.5f, 0.5f}, {std::nanf(""), 0.0f}, {1.0f, 1.0f}};
    for (const auto& [given, published] : cases) {
        hud.update(given);
        EXPECT_FLOAT_EQ(hud.model().level(), published) << given;
    }
    // Levels may arrive before the first show; publishing them must not create the window.
    EXPECT_EQ(hud.panel(), nullptr);
}

// panelOrigin is handed its screens, main screen and pointer as plain values, so layouts the test
// display does not have can be tried here.
TEST(RecordingHUDWindowController, OriginFollowsThePointersScreen)
{
    const QRect left(0, 0, 1280, 800);
    const QRect right(1280, 0, 1024, 768);
    const QSize pill = RecordingHUDWindowController::fixedPanelSize;
    struct Case {
        const char* name;
        QList<QRect> screens;
        QRect main;
        QPoint pointer;
        QPoint origin;
    };
    // On the second screen x is floor(1280 + 512 - 46.5 + 0.5) = 1746, written as 1280 + 512 - 46.
    // With the pointer on no screen the main screen is used, here deliberately not the first in
    // the list; with a null main rectangle as well, the first listed screen is used. The last case
    // has a negative x and a y offset: its bottom edge is at 200 + 1080 = 1280, so the panel's y
    // is 1164.
    const Case cases[] = {
        {"pointer on the first", {left, right}, left, {10, 10}, {594, 800 - 74 - 42}},
        {"pointer on the second", {left, right}, left, {1500, 700}, {1280 + 512 - 46, 768 - 74 - 42}},
        {"pointer off every screen", {left, right}, right, {5000, 5000}, {1280 + 512 - 46, 768 - 74 - 42}},
        {"no main screen", {right, left}, QRect(), {-10, -10}, {1280 + 512 - 46, 768 - 74 - 42}},
        {"screen not at the origin", {QRect(-1920, 200, 1920, 1080)}, left, {-1, 300}, {-960 - 46, 1280 - 74 - 42}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecordingHUDWindowController::panelOrigin(c.screens, c.main, c.pointer, pill), c.origin) << c.name;
    }
    // An even width shows the rounding: 640 - 150 + 0.5 = 490.5 is floored to 490, so the half
    // pixel added for odd widths does not shift this one. The taller panel starts higher, at 800 -
    // 74 - 60 = 666.
    EXPECT_EQ(RecordingHUDWindowController::panelOrigin({left}, left, {0, 0}, {300, 60}), QPoint(490, 666));
}

// Takes the platform name as an argument, so the flags for both platforms can be checked whatever
// the test runs on.
TEST(RecordingHUDWindowController, PanelNeverTakesFocusOrClicks)
{
    const Qt::WindowFlags flags = RecordingHUDWindowController::panelFlags(QStringLiteral("xcb"));
    for (const Qt::WindowType flag : {Qt::FramelessWindowHint, Qt::WindowStaysOnTopHint, Qt::WindowDoesNotAcceptFocus,
                                      Qt::WindowTransparentForInput, Qt::X11BypassWindowManagerHint}) {
        EXPECT_TRUE(flags.testFlag(flag)) << flag;
    }
    // Window types are values that share bits, not independent flags: ToolTip and Tool both
    // contain the bits of Popup. Comparing under the mask is therefore needed where testFlag would
    // be ambiguous.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::ToolTip);
    EXPECT_EQ(RecordingHUDWindowController::panelFlags(QStringLiteral("wayland")) & Qt::WindowType_Mask, Qt::Tool);
}

TEST(RecordingHUDWindowController, HideBeforeShowCreatesAnOffScreenPanelAndShowPresentsTheLatestMode)
{
    RecordingHUDWindowController hud;
    // Hiding first is allowed and builds the panel without showing it, so the assertions below can
    // look at panel() before any show.
    hud.hide();
    ASSERT_NE(hud.panel(), nullptr);
    EXPECT_FALSE(hud.panel()->isVisible());

    // Mode and level set while hidden are kept in the model; the text check after show() proves
    // that the panel comes up with this mode and not with an earlier one.
    hud.setMode(RecordingHUDMode::transcribing());
    hud.update(0.7f);
    EXPECT_FALSE(hud.panel()->isVisible()) << "setMode must not show a hidden panel";

    // Puts the pointer on the first screen, since the frame below is computed from that screen.
    movePointer({20, 20});
    hud.show();
    ASSERT_TRUE(waitUntil([&] { return hud.panel()->isExposed(); }));
    EXPECT_EQ(hud.panel()->flags(), RecordingHUDWindowController::panelFlags(QGuiApplication::platformName()));
    EXPECT_EQ(hud.panel()->geometry(), expectedFrame(screenAt(0)->geometry(), {93, 42}));
    EXPECT_EQ(visibleText(hud.view(), "statusText"), QStringLiteral("Transcribing"));

    hud.hide();
    EXPECT_TRUE(waitUntil([&] { return !hud.panel()->isVisible(); }));
}

// Where no window can float without taking the focus, a whole dictation's worth of calls makes
// no window at all; the model still follows, and the log says once why.
TEST(RecordingHUDWindowController, LeftOutItMakesNoWindowAndSaysWhyOnce)
{
    // Counted before the controller exists and compared as a difference, so windows from elsewhere
    // in the process do not matter.
    const qsizetype windowsBefore = QGuiApplication::allWindows().size();
    test::LogCapture log(QStringLiteral("RecordingHUD"));
    // The text given here must come back as the end of the log line, after the fixed prefix.
    RecordingHUDWindowController hud(HUDPlacement{false, 0, QStringLiteral("no floating window here")});
    hud.setMode(RecordingHUDMode::recording());
    hud.show();
    hud.update(0.5f);
    hud.setMode(RecordingHUDMode::transcribing());
    hud.show();
    hud.hide();
    // Gives work queued by the calls above a chance to run, so a window created late would still
    // be counted.
    QCoreApplication::processEvents();
    EXPECT_EQ(hud.panel(), nullptr);
    EXPECT_EQ(QGuiApplication::allWindows().size(), windowsBefore);
    EXPECT_FLOAT_EQ(hud.model().level(), 0.5f);
    EXPECT_EQ(hud.mode().kind, RecordingHUDMode::Kind::transcribing);
    // show() was called twice, yet the captured list must hold exactly one line.
    EXPECT_EQ(log.lines(), QStringList{QStringLiteral("INFO The HUD is left out: no floating window here")});
}

TEST(RecordingHUDWindowController, EachModeShowsItsContentAtItsSize)
{
    RecordingHUDWindowController hud;
    movePointer({30, 30});
    hud.show();
    // shown and hidden list object names. textItem may be null, in which case no text is compared;
    // spoken is checked for each row.
    struct Case {
        RecordingHUDMode mode;
        QSize size;
        QStringList shown;
        QStringList hidden;
        const char* textItem;
        QString text;
        QString spoken;  // what a screen reader hears
    };
    const QString words = QStringLiteral("make the second paragraph shorter");
    // An empty transcript still takes the wide 300x60 panel but hides the transcript item, so the
    // panel keeps its size when the first words arrive. The message with tags and outer spaces
    // must reach both the item's text and the accessible name unchanged, neither trimmed nor
    // stripped of markup.
    const Case cases[] = {
        {RecordingHUDMode::recording(),
         {93, 42},
         {"indicatorRow", "micSymbol", "meter"},
         {"editBadge", "transcript"},
         nullptr,
         {},
         QStringLiteral("Recording")},
        {RecordingHUDMode::recordingEditCommand(),
         {93, 42},
         {"editBadge", "indicatorRow"},
         {"transcript"},
         "editBadge",
         "Edit",
         QStringLiteral("Recording an edit")},
        {RecordingHUDMode::recordingWithTranscript({}),
         {300, 60},
         {"indicatorRow"},
         {"transcript"},
         nullptr,
         {},
         QStringLiteral("Recording")},
        {RecordingHUDMode::recordingWithTranscript(words),
         {300, 60},
         {"indicatorRow", "transcript"},
         {},
         "transcript",
         words,
         QStringLiteral("Recording")},
        {RecordingHUDMode::transcribing(),
         {93, 42},
         {"statusText"},
         {"indicatorRow"},
         "statusText",
         "Transcribing",
         QStringLiteral("Transcribing")},
        {RecordingHUDMode::editing(),
         {93, 42},
         {"statusText"},
         {"indicatorRow"},
         "statusText",
         "Editing",
         QStringLiteral("Editing")},
        {RecordingHUDMode::message(QStringLiteral("  <b>Copied</b>  ")),
         {93, 42},
         {"messageText"},
         {"indicatorRow"},
         "messageText",
         "  <b>Copied</b>  ",
         QStringLiteral("  <b>Copied</b>  ")},
    };
    for (const Case& c : cases) {
        // Two rows share the kind recordingWithTranscript, so the text is added to tell them apart
        // in a failure.
        const QString label = modeName(c.mode.kind) + QLatin1Char(':') + c.mode.text;
        hud.setMode(c.mode);
        EXPECT_EQ(hud.model().mode(), c.mode);
        // The panel is already visible here, so setMode alone has to resize it. Once the size is
        // right the whole frame is compared, because a new size also needs a new origin: going
        // from 93x42 to 300x60 moves the panel left and up.
        EXPECT_TRUE(waitUntil([&] { return hud.panel()->size() == c.size; })) << qPrintable(label);
        EXPECT_EQ(hud.panel()->geometry(), expectedFrame(screenAt(0)->geometry(), c.size)) << qPrintable(label);
        for (const QString& name : c.shown) {
            EXPECT_NE(findVisibleItem(hud.view(), name), nullptr) << qPrintable(label + " lacks " + name);
        }
        for (const QString& name : c.hidden) {
            EXPECT_EQ(findVisibleItem(hud.view(), name), nullptr) << qPrintable(label + " shows " + name);
        }
        if (c.textItem != nullptr) {
            EXPECT_EQ(visibleText(hud.view(), c.textItem), c.text) << qPrintable(label);
        }
        // The pill spans the panel and sits in its middle.
        QQuickItem* pill = findVisibleItem(hud.view(), QStringLiteral("pill"));
        ASSERT_NE(pill, nullptr);
        EXPECT_EQ(pill->width(), c.size.width());
        // The height may be one pixel over the panel's, and the centre may be off by about half a
        // pixel, which leaves room for a text height that is not a whole, even number.
        EXPECT_LE(pill->height(), c.size.height() + 1) << qPrintable(label);
        EXPECT_NEAR(pill->y() + pill->height() / 2, c.size.height() / 2.0, 0.51) << qPrintable(label);
        // The state is the pill's accessible name, a message an alert.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(pill);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.spoken) << qPrintable(label);
        EXPECT_EQ(accessible->role(),
                  c.mode.kind == RecordingHUDMode::Kind::message ? QAccessible::AlertMessage : QAccessible::StaticText)
            << qPrintable(label);
    }
}

// Width of `text` in the item's font at `pixelSize`.
double textWidth(QQuickItem* item, const QString& text, int pixelSize)
{
    // Starts from the item's own font, so family and weight match what is drawn and only the pixel
    // size differs.
    QFont font = item->property("font").value<QFont>();
    font.setPixelSize(pixelSize);
    return QFontMetricsF(font).horizontalAdvance(text);
}

TEST(RecordingHUDWindowController, LongMessagesShrinkThenAreCutOnOneLine)
{
    RecordingHUDWindowController hud;
    hud.show();
    // Any message will do here; it makes the item visible so that its width and font can be used
    // for measuring.
    hud.setMode(RecordingHUDMode::message(QStringLiteral("x")));
    QQuickItem* probe = findVisibleItem(hud.view(), QStringLiteral("messageText"));
    ASSERT_NE(probe, nullptr);
    const double room = probe->width();
    EXPECT_EQ(room, 73);
    // A text too wide at the full 10 px that fits at the smallest, 8 px.
    QString medium = QStringLiteral("Copied");
    // Grows the text in small steps until it just exceeds the 73 px at size 10. At size 8 it is
    // roughly a fifth narrower: 80 px would become about 64. Building it from the measured font
    // keeps the test independent of which font is installed.
    while (textWidth(probe, medium, 10) <= room) {
        medium += QStringLiteral(" a");
    }
    // Checks the premise of the second case with a margin of 5 percent, about 69 of the 73 px, so
    // a text that barely fits is not mistaken for a layout error.
    ASSERT_LT(textWidth(probe, medium, 8), room * 0.95) << "the font is wider than expected";

    struct Case {
        QString text;
        bool shrunk;
        bool cut;
    };
    // The three outcomes in order: fits at full size, fits after shrinking, and still too wide at
    // the smallest size, so it is also cut.
    const Case cases[] = {
        {QStringLiteral("Copied"), false, false},
        {medium, true, false},
        {QStringLiteral("Copied to the clipboard because the focused field refused typing"), true, true},
    };
    for (const Case& c : cases) {
        hud.setMode(RecordingHUDMode::message(c.text));
        QQuickItem* message = findVisibleItem(hud.view(), QStringLiteral("messageText"));
        ASSERT_NE(message, nullptr);
        const QFont font = message->property("font").value<QFont>();
        // Truncation is reported by the text item once it has laid the text out, so it is polled.
        EXPECT_TRUE(waitUntil([&] { return message->property("truncated").toBool() == c.cut; })) << qPrintable(c.text);
        EXPECT_EQ(font.pixelSize() < 10, c.shrunk) << qPrintable(c.text) << " at " << font.pixelSize();
        EXPECT_GE(font.pixelSize(), 8) << qPrintable(c.text);
        EXPECT_EQ(message->property("lineCount").toInt(), 1) << qPrintable(c.text);
        EXPECT_EQ(message->property("text").toString(), c.text) << "the text itself stays whole";
        // Half a pixel is allowed for fractional glyph widths.
        EXPECT_LE(message->property("contentWidth").toReal(), room + 0.5) << qPrintable(c.text);
        EXPECT_EQ(hud.panel()->size(), QSize(93, 42));
    }
}

TEST(RecordingHUDWindowController, LongTranscriptsTakeTwoLinesAtMost)
{
    RecordingHUDWindowController hud;
    hud.show();
    const QString sentence = QStringLiteral("Copied to the clipboard because the focused field refused typing. ");
    // One, two and six copies of the sentence; the longest comes last because the check after the
    // loop looks at whatever is still shown.
    for (const QString& text : {sentence, sentence.repeated(2), sentence.repeated(6)}) {
        hud.setMode(RecordingHUDMode::recordingWithTranscript(text));
        QQuickItem* transcript = findVisibleItem(hud.view(), QStringLiteral("transcript"));
        ASSERT_NE(transcript, nullptr);
        EXPECT_TRUE(waitUntil([&] { return transcript->property("lineCount").toInt() >= 1; }));
        EXPECT_LE(transcript->property("lineCount").toInt(), 2);
        EXPECT_GE(transcript->property("font").value<QFont>().pixelSize(), 8);
        EXPECT_EQ(transcript->property("horizontalAlignment").toInt(), int(Qt::AlignLeft));
        EXPECT_EQ(transcript->width(), 280);
        EXPECT_LE(findVisibleItem(hud.view(), QStringLiteral("pill"))->height(), 60);
    }
    EXPECT_TRUE(findVisibleItem(hud.view(), QStringLiteral("transcript"))->property("truncated").toBool());
}

TEST(RecordingHUDWindowController, DotsSettleOnTheFormulaValues)
{
    RecordingHUDWindowController hud;
    hud.setMode(RecordingHUDMode::recording());
    hud.show();
    for (const float level : {0.0f, 0.5f, 1.0f}) {
        hud.update(level);
        for (int dot = 0; dot < 3; ++dot) {
            // Each dot is a cell named dot0 to dot2 with its own item named fill, so the fill has
            // to be searched for inside its cell and not from the root.
            QQuickItem* cell = findVisibleItem(hud.view(), QStringLiteral("dot%1").arg(dot));
            ASSERT_NE(cell, nullptr);
            QQuickItem* fill = findVisibleItem(cell, QStringLiteral("fill"));
            ASSERT_NE(fill, nullptr);
            const double opacity = RecordingHUDModel::dotOpacity(dot, level);
            const double scale = RecordingHUDModel::dotScale(dot, level);
            // Opacity and scale must both be within tolerance in the same poll, since they may
            // still be on their way from the previous level.
            EXPECT_TRUE(waitUntil([&] {
                return std::abs(fill->opacity() - opacity) < 1e-4 && std::abs(fill->scale() - scale) < 1e-4;
            })) << "level "
                << level << " dot " << dot << ": " << fill->opacity() << " " << fill->scale();
            // The fill is scaled but the cell stays 9x9, so neighbouring dots do not move when the
            // level changes.
            EXPECT_EQ(cell->size(), QSizeF(9, 9));
        }
    }
}

TEST(RecordingHUDWindowController, ShowingKeepsTheFocusedFieldAndLetsClicksThrough)
{
    PressRecorder field;
    QScreen* first = screenAt(0);
    // Covers the whole first screen, so the pill is over this window wherever it is placed there.
    field.setGeometry(first->geometry().adjusted(0, 0, 0, 0));
    field.setFlags(Qt::FramelessWindowHint);
    field.show();
    field.requestActivate();
    // Focus is established twice, once as Qt sees it and once as the X server sees it, because the
    // two can differ. xdotool prints the window id in decimal, which is why winId is turned into a
    // decimal string.
    ASSERT_TRUE(waitUntil([&] { return field.isExposed() && QGuiApplication::focusWindow() == &field; }));
    const QString fieldId = QString::number(field.winId());
    ASSERT_TRUE(
        waitUntil([&] { return runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}) == fieldId; }));

    RecordingHUDWindowController hud;
    movePointer({100, 100});
    hud.setMode(RecordingHUDMode::recording());
    hud.show();
    ASSERT_TRUE(waitUntil([&] { return hud.panel()->isExposed(); }));
    // A second show on an already visible panel must not take the focus either.
    hud.setMode(RecordingHUDMode::transcribing());
    hud.show();
    // Lets Qt handle a focus change that may have been sent, so the check on focusWindow below
    // does not read an outdated value.
    QCoreApplication::processEvents();
    EXPECT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), fieldId);
    EXPECT_EQ(QGuiApplication::focusWindow(), &field);

    // A real click on the pill reaches the window under it.
    const QPoint centre = hud.panel()->geometry().center();
    bool ok = false;
    // The click goes through the X server, which decides what window gets it; an event sent inside
    // Qt would bypass the input transparency being tested.
    runTool(QStringLiteral("xdotool"),
            {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y()),
             QStringLiteral("click"), QStringLiteral("1")},
            &ok);
    ASSERT_TRUE(ok);
    EXPECT_TRUE(waitUntil([&] { return field.presses == 1; }));
    EXPECT_EQ(runTool(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}), fieldId);
    hud.hide();
}

TEST(RecordingHUDWindowController, PanelMovesToTheDisplayUnderThePointer)
{
    QScreen* second = screenAt(1);
    if (second == nullptr) {
        GTEST_SKIP() << "the test display has one screen";
    }
    RecordingHUDWindowController hud;
    movePointer(second->geometry().center());
    hud.show();
    // Compared without polling: show() and setMode() are expected to have set the geometry by the
    // time they return.
    EXPECT_EQ(hud.panel()->geometry(), expectedFrame(second->geometry(), {93, 42}));

    movePointer(screenAt(0)->geometry().center());
    // No show() here: a mode change on a visible panel re-reads the pointer, so the panel changes
    // both screen and size in one step.
    hud.setMode(RecordingHUDMode::recordingWithTranscript(QStringLiteral("hello")));
    EXPECT_EQ(hud.panel()->geometry(), expectedFrame(screenAt(0)->geometry(), {300, 60}));

    movePointer(second->geometry().center());
    hud.setMode(RecordingHUDMode::transcribing());
    EXPECT_EQ(hud.panel()->geometry(), expectedFrame(second->geometry(), {93, 42}));
}
