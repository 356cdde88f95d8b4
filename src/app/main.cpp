#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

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
    std::fprintf(stderr, "usage: vocalith --version\n");
    return 2;
}
