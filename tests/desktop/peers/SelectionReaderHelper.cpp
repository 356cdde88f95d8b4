// Reads the selection of the focused field once through the platform's selection detector, as
// the application does at its first dictation: a process that has seen no focus event yet, so
// the focus is found in the accessibility tree. Prints "selected <base64 of the UTF-8 text>" or
// "none".
#include "desktop/DesktopPlatform.h"

#include <QCoreApplication>

#include <qcoro/qcorotask.h>

#include <cstdio>

int main(int argc, char** argv)
{
    qputenv("QT_NO_GLIB", "1");  // as the application's event loop runs (createGuiApplication)
    QCoreApplication app(argc, argv);
    const vocalith::DesktopPlatform platform(vocalith::SessionDescription::fromEnvironment());
    const std::optional<QString> selected = QCoro::waitFor(platform.selectionDetector().service->detectSelectedText());
    if (selected) {
        std::printf("selected %s\n", selected->toUtf8().toBase64().constData());
    } else {
        std::puts("none");
    }
    return 0;
}
