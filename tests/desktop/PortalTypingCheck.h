#pragma once

#include "MixedText.h"
#include "TextFieldPeer.h"
#include "TypingPlanReplay.h"
#include "desktop/portal/PortalTyper.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>

namespace vocalith::test {

// Types `text` through the portal into a native Wayland GTK field of another process, after the
// person copied something there, and checks that the text arrives exactly and what they had
// copied is back on the clipboard afterwards (as `clipboardText` reads it).
inline void expectTypedAndClipboardBack(const QString& text, const PortalTyper::Options& options,
                                        const std::function<QString()>& clipboardText)
{
    auto peer = TextFieldPeer::start(TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(peer);
    // Different each time: the text put back after the last check must not pass for this copy.
    static int copies = 0;
    const QString earlier = QStringLiteral("copied earlier (%1): Grüße ✓").arg(++copies);
    ASSERT_TRUE(peer->copy(earlier));
    const QDeadlineTimer deadline(20000);
    while (clipboardText() != earlier && !deadline.hasExpired()) {
        QThread::msleep(20);
    }
    ASSERT_EQ(clipboardText().toStdString(), earlier.toStdString());

    const Result<void> result = PortalTyper::type(text, options);
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    const QString shown = shownForText(text);
    EXPECT_TEXT(shown, peer->waitForText(shown));
    EXPECT_EQ(clipboardText().toStdString(), earlier.toStdString());
}

}  // namespace vocalith::test
