// How the portal typer turns a plan into as few pastes as keep the text's order, and which
// characters it tells the person will be pasted; checked on a simulated keyboard.
#include "desktop/TypingPlanner.h"
#include "desktop/portal/PortalTyper.h"
#include "MixedText.h"
#include "TypingPlanReplay.h"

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
    return static_cast<int>(std::count_if(plan.steps.begin(), plan.steps.end(), [](const TypingStep& s) {
        return std::holds_alternative<step::Paste>(s);
    }));
}

struct CoalesceCase {
    const char* name;
    QString text;
    int maxPastes;
};

TEST(PortalTyper, NearbyPastesMergeAndEveryPlanStillTypesItsTextInOrder)
{
    const CoalesceCase cases[] = {
        {"ascii only", QStringLiteral("plain text, typed\tall\nthe way"), 0},
        {"accents a word apart", QStringLiteral("Café naïve résumé"), 1},
        {"far apart", QStringLiteral("é") + QString(40, QLatin1Char('x')) + QStringLiteral("ü"), 2},
        {"starts and ends pasted", QStringLiteral("中文 and 日本"), 1},
        {"crlf inside a paste", QStringLiteral("é\r\nü"), 1},
        {"torture", test::tortureText(), 4},
        {"mixed", test::mixedText(1000), 1},
    };
    const KeymapFacts facts = usLayout();
    for (const CoalesceCase& c : cases) {
        SCOPED_TRACE(c.name);
        const TypingPlan plan = PortalTyper::coalescePastes(planTyping(c.text, facts));
        const test::Replay replay = test::replayTypingPlan(plan, facts);
        EXPECT_EQ(replay.fault, "");
        EXPECT_EQ(replay.typed.toStdString(), test::shownForText(c.text).toStdString());
        EXPECT_LE(pastes(plan), c.maxPastes);
    }
}

TEST(PortalTyper, NamesEachCharacterThatWillBePastedOnce)
{
    const KeymapFacts facts = usLayout();
    EXPECT_EQ(PortalTyper::pastedCharacters(QStringLiteral("Grüße, Grüße! naïve\r\n"), facts),
              QStringLiteral("üßï"));
    EXPECT_EQ(PortalTyper::pastedCharacters(QStringLiteral("plain ASCII\ttext\n"), facts), QString());
    EXPECT_EQ(PortalTyper::pastedCharacters(QStringLiteral("👩\u200D💻"), facts), QStringLiteral("👩\u200D💻"));
}

}  // namespace
}  // namespace vocalith
