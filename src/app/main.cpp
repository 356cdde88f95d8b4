#include "cli/Commands.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

int runCommandLine(const QStringList& args)
{
    using namespace vocalith::cli;
    const QString command = args.value(1);
    const QStringList rest = args.mid(2);
    if (command == QLatin1String("transcribe")) {
        return runTranscribe(rest);
    }
    if (command == QLatin1String("edit")) {
        return runEdit(rest);
    }
    if (command == QLatin1String("record")) {
        return runRecord(rest);
    }
    if (command == QLatin1String("doctor")) {
        return runDoctor(rest);
    }
    if (command.startsWith(QLatin1String("vocalith:"))) {
        return runCallback(command);
    }
    std::fputs("usage: vocalith [--version | transcribe | edit | record | doctor | URL]\n", stderr);
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vocalith"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOCALITH_VERSION));
    const QStringList args = QCoreApplication::arguments();
    if (args.contains(QStringLiteral("--version"))) {
        std::printf("vocalith %s\n", VOCALITH_VERSION);
        return 0;
    }
    return runCommandLine(args);
}
