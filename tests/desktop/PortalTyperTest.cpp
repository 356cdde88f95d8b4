// How the portal typer turns a plan into typed keys and one paste that keep the text's order,
// and which characters it tells the person will be pasted; checked on a simulated keyboard.
#include "desktop/portal/PortalTyper.h"
#include "MixedText.h"
#include "TypingPlanReplay.h"
#include "desktop/TypingPlanner.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"

#include <gtest/gtest.h>

namespace vocalith {
namespace {

// A US layout as the portal sees it: every keysym of levels one and two, no spare keys.
KeymapFacts usLayout()
{
    KeymapFacts facts;
    for (const char c : std::string("`1234567890-=qwertyuiop[]\\asdfghjkl;'zxcvbnm,./ ~!@#$%^&*()_+QWERTYUIOP{}|"
                                    "ASDFGHJKL:\"ZXCVBNM<>?")) {
        facts.direct[static_cast<Keysym>(c)] = KeyLevel::plain;
    }
    facts.direct[0xFF0D] = KeyLevel::plain;  // Return
    facts.direct[0xFF09] = KeyLevel::plain;  // Tab
    facts.spareSlots = 0;
    facts.rebindingNeedsWait = false;
    facts.canPaste = true;
    return facts;
}

int pastes(const TypingPlan& plan)
{
    return static_cast<int>(std::count_if(plan.steps.begin(), plan.steps.end(),
                                          [](const TypingStep& s) { return std::holds_alternative<step::Paste>(s); }));
}

struct PasteCase {
    const char* name;
    QString text;
    qsizetype typedKeys;  // before the paste
};

TEST(PortalTyper, TypesUpToTheFirstMissingCharacterAndPastesTheRestInOrder)
{
    const PasteCase cases[] = {
        {"ascii only", QStringLiteral("plain text, typed\tall\nthe way"), 29},
        {"an accent", QStringLiteral("Caf\u00e9 au lait"), 3},
        {"starts pasted", QStringLiteral("\u4e2d\u6587 and more"), 0},
        {"crlf after the paste began", QStringLiteral("x\u00e9\r\n\u00fc"), 1},
        {"torture", test::tortureText(), 3},
        {"mixed", test::mixedText(1000), -1},
    };
    const KeymapFacts facts = usLayout();
    for (const PasteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TypingPlan plan = PortalTyper::pasteTheRest(planTyping(c.text, facts));
        const test::Replay replay = test::replayTypingPlan(plan, facts);
        EXPECT_EQ(replay.fault, "");
        EXPECT_EQ(replay.typed.toStdString(), test::shownForText(c.text).toStdString());
        const bool ascii = c.typedKeys == c.text.size();
        EXPECT_EQ(pastes(plan), ascii ? 0 : 1);
        const auto firstPaste = std::find_if(plan.steps.begin(), plan.steps.end(), [](const TypingStep& s) {
            return std::holds_alternative<step::Paste>(s);
        });
        if (c.typedKeys >= 0) {
            EXPECT_EQ(std::distance(plan.steps.begin(), firstPaste), c.typedKeys);
        }
    }
}

TEST(PortalTyper, NamesEachCharacterThatWillBePastedOnce)
{
    const KeymapFacts facts = usLayout();
    EXPECT_EQ(PortalTyper::pastedCharacters(QStringLiteral("Grüße, Grüße! naïve\r\n"), facts), QStringLiteral("üßï"));
    EXPECT_EQ(PortalTyper::pastedCharacters(QStringLiteral("plain ASCII\ttext\n"), facts), QString());
    EXPECT_EQ(PortalTyper::pastedCharacters(QStringLiteral("👩\u200D💻"), facts), QStringLiteral("👩\u200D💻"));
}

// A window that reads keys in 16 bits gets the text as keys up to the character cluster of the
// first character it would cut or drop, and the rest pasted.
TEST(VirtualKeyboardPaste, BeginsAtTheClusterOfTheFirstCharacterAKeyCannotCarry)
{
    const struct {
        QString text;
        qsizetype start;
    } cases[] = {
        {QStringLiteral("Caf\u00E9 \u201Cna\u00EFve\u201D \u20AC \u05E9\u05DC\u05D5\u05DD"), -1},
        {QStringLiteral("ok \U0001F44D\U0001F3FD then more"), 3},
        {QStringLiteral("\U0001F468\u200D\U0001F469"), 0},
        {QStringLiteral("love \u2764\uFE0F"), 5},  // the selector belongs to the heart's cluster
        {QStringLiteral("a\u200Db"), 0},           // a joiner joins its cluster to the one before
        {QStringLiteral("key 1\uFE0F\u20E3!"), 4},
        {QStringLiteral("math \U0001D400"), 5},
    };
    for (const auto& c : cases) {
        const qsizetype expected = c.start < 0 ? c.text.size() : c.start;
        EXPECT_EQ(VirtualKeyboardTyper::pasteStart(c.text), expected) << c.text.toStdString();
    }
}

}  // namespace
}  // namespace vocalith
