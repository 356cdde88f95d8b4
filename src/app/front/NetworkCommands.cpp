// `vocalith`: the command users and the desktop start. It answers the commands that need only
// the network or the session bus itself, so that they start as fast as a small tool does; for
// everything else (the tray application, and the commands that need audio, the desktop or
// FFmpeg) it becomes `vocalith-desktop` through exec, keeping its process id, arguments and
// environment.
#include "app/cli/Commands.h"
#include "app/front/SiblingProgram.h"
#include "app/journal/JournalLogSink.h"

#include <QCoreApplication>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace {

QStringList argumentsAfter(int first, int argc, char* argv[])
{
    QStringList arguments;
    for (int i = first; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    return arguments;
}

// Whether this process runs the command itself: nothing here may need more than the network
// and the session bus.
bool isNetworkCommand(int argc, char* argv[])
{
    const std::string_view command = argv[1];
    if (command == "--version" || command == "edit" || command.starts_with("vocalith:") || command == "callback") {
        return true;
    }
    if (command != "transcribe") {
        return false;
    }
    // A usage error is answered here too; only streaming a file needs the decoder.
    const auto parsed = vocalith::cli::parseTranscribeArguments(argumentsAfter(2, argc, argv));
    return !parsed || parsed->provider == vocalith::TranscriptionProvider::openAI;
}

int runNetworkCommand(int argc, char* argv[])
{
    const std::string_view command = argv[1];
    if (command == "--version") {
        std::printf("vocalith %s\n", VOCALITH_VERSION);
        return 0;
    }
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Vocalith"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOCALITH_VERSION));
    using namespace vocalith::cli;
    const QStringList rest = argumentsAfter(2, argc, argv);
    if (command == "edit") {
        return runEdit(rest);
    }
    if (command == "callback") {
        // The sign-in URL on standard input, out of sight of `ps`.
        return runCallback(QStringLiteral("-"));
    }
    if (command != "transcribe") {
        return runCallback(QString::fromLocal8Bit(argv[1]));
    }
    const std::optional<TranscribeArguments> parsed = parseTranscribeArguments(rest);
    return parsed ? runUploadTranscription(parsed->file) : transcribeUsage();
}

}  // namespace

int main(int argc, char* argv[])
{
    vocalith::installJournalLogSink();
    if (argc > 1 && isNetworkCommand(argc, argv)) {
        return runNetworkCommand(argc, argv);
    }
    vocalith::front::becomeSiblingProgram("vocalith-desktop", argv);
}
