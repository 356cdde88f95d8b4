/*
 * Runs a table of panes and desktop names through SettingsOpener and compares the addresses it
 * tries, their order and the result of open(). The callback handed to the opener takes the place
 * of a launch: it writes down each address as text and refuses as many as the case asks. An
 * unknown pane must leave the list empty and fail, although its callback would have accepted the
 * first address.
 */
#include "desktop/SettingsOpener.h"

#include <gtest/gtest.h>

namespace vocalith {
namespace {

TEST(SettingsOpener, TriesTheDesktopPageThenTheHelpPage)
{
    struct Case {
        const char* name;
        QString pane;
        QString desktop;
        int refusals;  // how many addresses refuse before one opens
        QStringList expectedTried;
        bool opened;
    };
    const QString help = QStringLiteral("https://vocalith.app/help/linux/");
    const std::vector<Case> cases = {
        {"GNOME opens its sound page",
         QStringLiteral("microphone"),
         QStringLiteral("ubuntu:GNOME"),
         0,
         {QStringLiteral("gnome-control-center sound")},
         true},
        {"GNOME refuses, help page next",
         QStringLiteral("accessibility"),
         QStringLiteral("GNOME"),
         1,
         {QStringLiteral("gnome-control-center universal-access"), help + QStringLiteral("accessibility")},
         true},
        {"KDE",
         QStringLiteral("microphone"),
         QStringLiteral("KDE"),
         0,
         {QStringLiteral("systemsettings kcm_pulseaudio")},
         true},
        {"no desktop page for keyboards",
         QStringLiteral("inputMonitoring"),
         QStringLiteral("GNOME"),
         0,
         {help + QStringLiteral("input-monitoring")},
         true},
        {"nothing opens", QStringLiteral("microphone"), QString(), 5, {help + QStringLiteral("microphone")}, false},
        {"unknown pane", QStringLiteral("camera"), QStringLiteral("GNOME"), 0, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QStringList tried;
        int refusals = c.refusals;
        SettingsOpener opener(c.desktop, [&](const SettingsAddress& address) {
            // An address with a program becomes the program and its arguments joined by spaces;
            // one without is recorded as its URL.
            tried << (address.program.isEmpty() ? address.url.toString()
                                                : (QStringList{address.program} + address.arguments).join(u' '));
            // With refusals at 1 the first call compares 1 and returns false, the second compares
            // 0 and returns true.
            return refusals-- <= 0;
        });
        EXPECT_EQ(opener.open(c.pane), c.opened);
        EXPECT_EQ(tried, c.expectedTried);
    }
}

}  // namespace
}  // namespace vocalith
