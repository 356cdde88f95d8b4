// Types its second argument into the focused window with the given pause around remaps
// (first argument, ms); lets a test end a typing process mid-text with a signal.
#include "desktop/x11/XTestTyper.h"

#include <QString>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: desktop_typer_helper SETTLE_MS TEXT\n", stderr);
        return 2;
    }
    vocalith::XTestTyper::Options options;
    options.settleMs = std::atoi(argv[1]);
    const auto result = vocalith::XTestTyper::type(QString::fromUtf8(argv[2]), options);
    std::puts(result.ok() ? "typed" : "failed");
    return result.ok() ? 0 : 1;
}
