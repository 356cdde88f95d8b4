#pragma once

#include "ClipboardContents.h"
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

// Types a text the layout lacks characters of (so the rest is pasted) into a native Wayland GTK
// field, after another application copied `held`; every format it offered is back afterwards,
// as `readAs` reads each.
inline void
expectTypedAndFormatsBack(const HeldContent& held, const PortalTyper::Options& options,
                          const std::function<bool(ChildProcess&, const QList<PasteClipboard::Format>&)>& hold,
                          const std::function<QByteArray(const QByteArray&)>& readAs)
{
    auto peer = TextFieldPeer::start(TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    ASSERT_TRUE(peer);
    ChildProcess holder;
    ASSERT_TRUE(hold(holder, held.formats));
    const auto waitFor = [](const std::function<bool()>& done) {
        const QDeadlineTimer deadline(20000);
        while (!done() && !deadline.hasExpired()) {
            QThread::msleep(20);
        }
        return done();
    };
    const PasteClipboard::Format& first = held.formats.first();
    ASSERT_TRUE(waitFor([&] { return readAs(first.type) == first.data; })) << "the holder's copy never arrived";

    const QString text = QStringLiteral("Grüße — “dictated” 👍");
    const Result<void> result = PortalTyper::type(text, options);
    ASSERT_TRUE(result.ok()) << result.error().message.toStdString();
    EXPECT_TEXT(text, peer->waitForText(text));
    for (const PasteClipboard::Format& format : held.formats) {
        EXPECT_TRUE(waitFor([&] { return readAs(format.type) == format.data; }))
            << format.type.toStdString() << " came back as " << readAs(format.type).left(80).toStdString();
    }
}

}  // namespace vocalith::test
