// Types the same 1000 mixed characters into a GTK text field of another process, RUNS times
// each, with Vocalith's typer and with xdotool (no delay, and its default 12 ms delay), and
// reports the rate at which the characters arrived in the field (from its first change to its
// last, as the field's process stamps them), the rate at which they were posted, and how many
// runs arrived exactly.
//   desktop_typing_bench [RUNS]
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
    if (!qEnvironmentVariableIsSet("VOCALITH_SOURCE_DIR")) {
        qputenv("VOCALITH_SOURCE_DIR", VOCALITH_SOURCE_DIR);  // where the GTK field peer is
    }
    QString error;
    auto env = test::X11Environment::start(&error);
    if (!env) {
        std::fprintf(stderr, "cannot start the desktop: %s\n", qPrintable(error));
        return 1;
    }
    auto peer = test::TextFieldPeer::start(test::TextFieldPeer::Toolkit::gtk);
    if (!peer) {
        std::fprintf(stderr, "cannot start the text field\n");
        return 1;
    }
    // Mixed text needs keymap changes, each waited for; plain ASCII is typed straight through,
    // so its arrival rate is the field's own pace.
    const QString mixed = test::mixedText(1000);
    const QString plain = QStringLiteral("please meet me at the station at nine. ").repeated(26).left(1000);
    const std::vector<Method> methods = {
        {"vocalith (XTest, batched remaps)", [](const QString& t) { return XTestTyper::type(t).ok(); }},
        {"xdotool type --delay 0",
         [](const QString& t) {
             return runXdotool(t, {QStringLiteral("--delay"), QStringLiteral("0")});
         }},
        {"xdotool type (default delay)", [](const QString& t) { return runXdotool(t, {}); }},
    };
    for (const auto& [textName, text] : {std::pair("mixed", mixed), std::pair("plain ASCII", plain)}) {
        std::printf("%d runs of %d %s characters into a GTK text field\n", runs, 1000, textName);
        std::printf("%-34s %14s %14s %12s %10s\n", "method", "arrived/s", "posted/s", "exact runs", "mean lost");
        double vocalithRate = 0;
        for (const Method& method : methods) {
            double postSeconds = 0;
            double arrivalSeconds = 0;
            qint64 arrivedChars = 0;
            int exact = 0;
            qint64 lost = 0;
            for (int run = 0; run < runs; ++run) {
                peer->setText({});
                QElapsedTimer timer;
                timer.start();
                const bool ok = method.type(text);
                postSeconds += timer.nsecsElapsed() / 1e9;
                const QString arrived = peer->waitForText(text);
                exact += ok && arrived == text;
                lost += std::max<qint64>(0, text.size() - arrived.size());
                // First to last arrival spans all characters but the first.
                if (const auto changes = peer->arrivals(); changes && changes->second > changes->first) {
                    arrivalSeconds += double(changes->second - changes->first) / 1e9;
                    arrivedChars += std::max<qint64>(0, arrived.size() - 1);
                }
            }
            const double rate = arrivalSeconds > 0 ? double(arrivedChars) / arrivalSeconds : 0;
            if (vocalithRate == 0) {
                vocalithRate = rate;
            }
            std::printf("%-34s %14.0f %14.0f %9d/%-2d %10.1f   (vocalith/this arrival rate %.2f)\n", method.name, rate,
                        1000.0 * runs / postSeconds, exact, runs, double(lost) / runs,
                        rate > 0 ? vocalithRate / rate : 0);
            std::fflush(stdout);
        }
    }
    peer.reset();
    env.reset();
    return 0;
}
