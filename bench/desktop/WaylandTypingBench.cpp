// Types the same 1000 mixed characters into a native Wayland GTK field of another process,
// RUNS times each, under a headless sway, with Vocalith's virtual keyboard and with wtype, and
// reports characters per second as they arrive in the field (first to last change of its
// text) and how many runs arrived exactly. Then times `vocalith press` to the running
// application.
//   desktop_wayland_typing_bench [RUNS]   (VOCALITH_SOURCE_DIR, VOCALITH_BINARY_DIR must be set)
#include "MixedText.h"
#include "TextFieldPeer.h"
#include "X11Environment.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"

#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

using namespace vocalith;

struct Method {
    const char* name;
    std::function<bool(const QString&)> type;
};

double median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    QString error;
    test::X11Environment::Options options;
    options.sway = test::SwayCompositor::Options{};
    auto env = test::X11Environment::start(options, &error);
    if (!env || !VirtualKeyboardTyper::prepare({}).ok()) {
        std::fprintf(stderr, "cannot start the desktop: %s\n", qPrintable(error));
        return 1;
    }
    auto peer = test::TextFieldPeer::start(test::TextFieldPeer::Toolkit::gtk, {QStringLiteral("GDK_BACKEND=wayland")});
    if (!peer) {
        std::fprintf(stderr, "cannot start the text field\n");
        return 1;
    }
    const QString text = test::mixedText(1000);
    const std::vector<Method> methods = {
        {"vocalith (virtual keyboard)",
         [](const QString& t) { return VirtualKeyboardTyper::type(t, VirtualKeyboardTyper::Options{}).ok(); }},
        {"wtype",
         [](const QString& t) {
             QProcess wtype;
             wtype.start(QStringLiteral("wtype"), {QStringLiteral("--"), t});
             return wtype.waitForFinished(600000) && wtype.exitCode() == 0;
         }},
    };
    std::printf("%d runs of 1000 characters into a native Wayland GTK field (sway)\n", runs);
    std::printf("%-30s %16s %12s\n", "method", "chars/s arriving", "exact runs");
    std::vector<double> medians;
    for (const Method& method : methods) {
        std::vector<double> rates;
        int exact = 0;
        for (int run = 0; run < runs; ++run) {
            peer->setText({});
            const bool ok = method.type(text);
            const QString arrived = peer->waitForText(text);
            exact += ok && arrived == text;
            const auto times = peer->arrivals();
            if (times && times->second > times->first) {
                rates.push_back(double(text.toUcs4().size() - 1) * 1e9 / double(times->second - times->first));
            }
        }
        medians.push_back(median(rates));
        std::printf("%-30s %16.0f %9d/%-2d\n", method.name, medians.back(), exact, runs);
        std::fflush(stdout);
    }
    std::printf("ratio vocalith / wtype (median rates): %.1f\n", medians[0] / std::max(1.0, medians[1]));
    peer.reset();
    env.reset();
    return 0;
}
