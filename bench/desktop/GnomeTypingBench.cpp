// Types the torture text and 1000 ASCII characters into a native Wayland GTK field of another
// process, RUNS times each, under a headless mutter through the RemoteDesktop portal (the
// consent dialog answered through the accessibility bus first), and reports characters per
// second as they arrive in the field (first to last change of its text) and how many runs
// arrived exactly. Then the time from the call to the last character of a 40-character
// dictation, the same on X11 (Xvfb, XTest, a Qt field) when run with "x11", and on KDE Plasma
// (a headless kwin_wayland, the portal's KDE back end, pasting through data-control) with "kde",
// or pasting from an X11 owner on kwin's XWayland instead with "kde-xwayland".
//   desktop_gnome_typing_bench [RUNS] [x11|kde|kde-xwayland]   (VOCALITH_SOURCE_DIR, VOCALITH_BINARY_DIR must be set)
#include "MixedText.h"
#include "TextFieldPeer.h"
#include "TypingPlanReplay.h"
#include "X11Environment.h"
#include "desktop/portal/PortalTyper.h"
#include "desktop/portal/RemoteDesktopSession.h"
#include "desktop/x11/XTestTyper.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <vector>

namespace {

using namespace vocalith;

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

qint64 monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

bool allowTyping(bool kde)
{
    RemoteDesktopSession::shared().start();
    if (kde) {  // KDE's back end asks nothing for a keyboard-only session
        return RemoteDesktopSession::shared().waitWhileAsking(30000) == RemoteDesktopSession::State::granted;
    }
    const int answered = test::ChildProcess::run(
        QStringLiteral("/usr/bin/python3"),
        {qEnvironmentVariable("VOCALITH_SOURCE_DIR") + QStringLiteral("/tests/desktop/peers/answer_consent_dialog.py"),
         QStringLiteral("allow"), QStringLiteral("60")},
        90000);
    return answered == 0 &&
           RemoteDesktopSession::shared().waitWhileAsking(30000) == RemoteDesktopSession::State::granted;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const bool x11 = argc > 2 && QByteArray(argv[2]) == "x11";
    const bool kdeXWayland = argc > 2 && QByteArray(argv[2]) == "kde-xwayland";
    const bool kde = kdeXWayland || (argc > 2 && QByteArray(argv[2]) == "kde");
    QString error;
    test::X11Environment::Options options;
    if (kde) {
        options.kde = true;
    } else if (!x11) {
        options.gnome = test::MutterCompositor::Options{};
    }
    auto env = test::X11Environment::start(options, &error);
    if (!env || (!x11 && !allowTyping(kde))) {
        std::fprintf(stderr, "cannot start the desktop: %s\n", qPrintable(error));
        return 1;
    }
    const QStringList fieldEnvironment = x11 ? QStringList{} : QStringList{QStringLiteral("GDK_BACKEND=wayland")};
    // Without a window manager a GTK window gets no focus on Xvfb; a Qt window takes it.
    auto peer = test::TextFieldPeer::start(x11 ? test::TextFieldPeer::Toolkit::qt : test::TextFieldPeer::Toolkit::gtk,
                                           fieldEnvironment);
    if (!peer) {
        std::fprintf(stderr, "cannot start the text field\n");
        return 1;
    }
    PortalTyper::Options portal;
    portal.x11Display = env->display();
    if (kde && !kdeXWayland) {
        portal.waylandDisplay = env->kwin()->waylandDisplay();
    }
    XTestTyper::Options xtest;
    xtest.displayName = env->display();
    const std::function<bool(const QString&)> type = [&](const QString& text) {
        return x11 ? XTestTyper::type(text, xtest).ok() : PortalTyper::type(text, portal).ok();
    };
    const char* where = x11           ? "X11 (Xvfb, XTest)"
                        : kdeXWayland ? "KDE Plasma (kwin_wayland 5.27, RemoteDesktop portal, XWayland clipboard)"
                        : kde         ? "KDE Plasma (kwin_wayland 5.27, RemoteDesktop portal, data-control)"
                                      : "GNOME (mutter 43, RemoteDesktop portal)";

    struct Text {
        const char* name;
        QString text;
    };
    const std::vector<Text> texts = {{"torture text", test::tortureText()}, {"1000 ASCII", test::ascii1000()}};
    std::printf("%d runs into a %s field, %s\n", runs, x11 ? "Qt" : "GTK", where);
    std::printf("%-14s %16s %12s\n", "text", "chars/s arriving", "exact runs");
    for (const Text& t : texts) {
        const QString shown = test::shownForText(t.text);
        std::vector<double> rates;
        int exact = 0;
        for (int run = 0; run < runs; ++run) {
            peer->setText({});
            const bool ok = type(t.text);
            exact += ok && peer->waitForText(shown) == shown;
            const auto times = peer->arrivals();
            if (times && times->second > times->first) {
                rates.push_back(double(shown.toUcs4().size() - 1) * 1e9 / double(times->second - times->first));
            }
        }
        std::printf("%-14s %16.0f %9d/%-2d\n", t.name, median(rates), exact, runs);
        std::fflush(stdout);
    }

    // A dictation's worth: from the call (the key's release, once the transcript is there) to the
    // last character in the field.
    const QString dictation = QStringLiteral("Please send the report by Friday, thanks");
    std::vector<double> latencies;
    for (int run = 0; run < runs; ++run) {
        peer->setText({});
        const qint64 start = monotonicNs();
        type(dictation);
        if (peer->waitForText(dictation) == dictation) {
            if (const auto times = peer->arrivals()) {
                latencies.push_back(double(times->second - start) / 1e6);
            }
        }
    }
    std::printf("40 characters, call to last character: median %.1f ms (%zu of %d runs exact)\n", median(latencies),
                latencies.size(), runs);
    peer.reset();
    env.reset();
    return 0;
}
