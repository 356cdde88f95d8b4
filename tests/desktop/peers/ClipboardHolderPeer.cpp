// Holds the clipboard as an ordinary Qt application does, with several formats at once:
//   desktop_clipboard_holder_peer TYPE=FILE...
// offers each TYPE with the bytes of its FILE (Qt adds the text targets of a text/plain one),
// prints "ready" once it owns the clipboard and stays until it loses it or is killed.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>

#include <cstdio>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    auto* data = new QMimeData;
    for (const QString& argument : app.arguments().mid(1)) {
        const qsizetype equals = argument.lastIndexOf(QLatin1Char('='));
        QFile file(argument.mid(equals + 1));
        if (equals <= 0 || !file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(argument));
            return 2;
        }
        data->setData(argument.left(equals), file.readAll());
    }
    QClipboard* clipboard = QGuiApplication::clipboard();
    QObject::connect(clipboard, &QClipboard::dataChanged, &app, [clipboard] {
        if (!clipboard->ownsClipboard()) {
            QCoreApplication::exit(0);
        }
    });
    clipboard->setMimeData(data);
    std::puts("ready");
    std::fflush(stdout);
    return app.exec();
}
