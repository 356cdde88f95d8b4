// `vocalith`: the command users and the desktop start. It answers the commands that need only
// the network or the session bus itself, so that they start as fast as a small tool does; for
// everything else (the tray application, and the commands that need audio, the desktop or
// FFmpeg) it becomes `vocalith-desktop` through exec, keeping its process id, arguments and
// environment.
#include "app/cli/Commands.h"
#include "app/front/PushToTalkCommand.h"
#include "app/journal/JournalLogSink.h"

#include <QCoreApplication>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

namespace {

// The full program sits beside this one in the build tree and under libexec once installed.
std::string desktopProgramPath()
{
    char self[PATH_MAX];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return {};
    }
    const std::string_view selfPath(self, size_t(length));
    const std::string dir(selfPath.substr(0, selfPath.rfind('/') + 1));
    for (const std::string& candidate :
         {dir + "vocalith-desktop", dir + "../" VOCALITH_LIBEXEC_SUBDIR "/vocalith-desktop"}) {
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

[[noreturn]] void becomeDesktopProgram(char* argv[])
{
    const std::string program = desktopProgramPath();
    if (!program.empty()) {
        ::execv(program.c_str(), argv);
        std::fprintf(stderr, "vocalith: cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    } else {
        std::fputs("vocalith: vocalith-desktop is missing from this installation; reinstall Vocalith\n", stderr);
    }
    std::_Exit(127);
}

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
    if (command == "--version" || command == "edit" || command.starts_with("vocalith:")) {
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
    if (command != "transcribe") {
        return runCallback(QString::fromLocal8Bit(argv[1]));
    }
    const std::optional<TranscribeArguments> parsed = parseTranscribeArguments(rest);
    return parsed ? runUploadTranscription(parsed->file) : transcribeUsage();
}

}  // namespace

int main(int argc, char* argv[])
{
    // A compositor's key binding runs these on every key edge: answered before anything else.
    if (argc > 1 && vocalith::front::isPushToTalkCommand(argv[1])) {
        if (argc > 2) {
            std::fprintf(stderr, "usage: vocalith %s (it takes no arguments)\n", argv[1]);
            return 2;
        }
        return vocalith::front::runPushToTalkCommand(argv[1]);
    }
    vocalith::installJournalLogSink();
    if (argc > 1 && isNetworkCommand(argc, argv)) {
        return runNetworkCommand(argc, argv);
    }
    becomeDesktopProgram(argv);
}
