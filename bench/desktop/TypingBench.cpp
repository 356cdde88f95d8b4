// Types the same 1000 mixed characters into a Qt text field of another process, RUNS times
// each, with Vocalith's typer and with xdotool (no delay, and its default 12 ms delay), and
// reports characters per second (posting time) and how many runs arrived exactly.
//   desktop_typing_bench [RUNS]        (VOCALITH_BINARY_DIR must name the build folder)
#include "MixedText.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "desktop/x11/XTestTyper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <functional>

namespace {

using namespace vocalith;

struct Method {
    const char* name;
    std::function<bool(const QString&)> type;
};

bool runXdotool(const QString& text, const QStringList& options)
{
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  QStringList{QStringLiteral("type")} + options + QStringList{QStringLiteral("--"), text});
    return xdotool.waitForFinished(600000) && xdotool.exitCode() == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QString error;
    auto env = test::X11Environment::start(&error);
    if (!env) {
        std::fprintf(stderr, "cannot start the desktop: %s\n", qPrintable(error));
        return 1;
    }
    auto peer = test::TextFieldPeer::start(test::TextFieldPeer::Toolkit::qt);
    if (!peer) {
        std::fprintf(stderr, "cannot start the text field\n");
        return 1;
    }
    const QString text = test::mixedText(1000);
    const std::vector<Method> methods = {
        {"vocalith (XTest, batched remaps)", [](const QString& t) { return XTestTyper::type(t).ok(); }},
        {"xdotool type --delay 0",
         [](const QString& t) {
             return runXdotool(t, {QStringLiteral("--delay"), QStringLiteral("0")});
         }},
        {"xdotool type (default delay)", [](const QString& t) { return runXdotool(t, {}); }},
    };
    std::printf("%d runs of %d characters into a Qt text field\n", runs, 1000);
    std::printf("%-34s %12s %12s %10s\n", "method", "chars/s", "exact runs", "mean lost");
    double vocalithRate = 0;
    for (const Method& method : methods) {
        double seconds = 0;
        int exact = 0;
        qint64 lost = 0;
        for (int run = 0; run < runs; ++run) {
            peer->setText({});
            QElapsedTimer timer;
            timer.start();
            const bool ok = method.type(text);
            seconds += timer.nsecsElapsed() / 1e9;
            const QString arrived = peer->waitForText(text);
            exact += ok && arrived == text;
            lost += std::max<qint64>(0, text.size() - arrived.size());
        }
        const double rate = 1000.0 * runs / seconds;
        if (vocalithRate == 0) {
            vocalithRate = rate;
        }
        std::printf("%-34s %12.0f %9d/%-2d %10.1f   (vocalith/this speed %.2f)\n", method.name, rate, exact, runs,
                    double(lost) / runs, vocalithRate / rate);
        std::fflush(stdout);
    }
    peer.reset();
    env.reset();
    return 0;
}
