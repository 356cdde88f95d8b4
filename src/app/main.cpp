#include "account/InstanceChannel.h"
#include "app/GuiApplication.h"
#include "app/MenuBarController.h"
#include "app/cli/Commands.h"
#include "app/journal/JournalLogSink.h"
#include "app/ui/DesktopColorScheme.h"
#include "app/ui/Translations.h"
#include "app/ui/TrayItem.h"
#include "audio/RecordingFile.h"
#include "core/FailedRecordingStore.h"
#include "core/SystemLog.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/wayland/DataControlClipboard.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sys/socket.h>
#include <unistd.h>

namespace {

void describeApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("Vocalith"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VOCALITH_VERSION));
}

// Commands that need no display run under a plain QCoreApplication.
int runCommandLine(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    describeApplication();
    using namespace vocalith::cli;
    const QStringList args = QCoreApplication::arguments();
    const QString command = args.value(1);
    const QStringList rest = args.mid(2);
    if (command == QLatin1String("--version")) {
        std::printf("vocalith %s\n", VOCALITH_VERSION);
        return 0;
    }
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
    if (command == QLatin1String("config")) {
        return runConfig(rest);
    }
    if (command == QLatin1String("key")) {
        return runKey(rest);
    }
    if (command == QLatin1String("history")) {
        return runHistory(rest);
    }
    if (command == QLatin1String("retry")) {
        return runRetry(rest);
    }
    if (command == QLatin1String("keep-clipboard")) {
        // Started by the application as it exits holding the clipboard: holds the formats it
        // reads from standard input as the clipboard until something else is copied.
        QByteArray input;
        char buffer[65536];
        for (ssize_t n = 0; (n = ::read(STDIN_FILENO, buffer, sizeof buffer)) != 0 &&
                            input.size() < 2 * vocalith::PasteClipboard::snapshotLimit;) {
            if (n < 0 && errno != EINTR) {
                break;
            }
            input.append(buffer, std::max<ssize_t>(n, 0));
        }
        return vocalith::DataControlClipboard::keep(input);
    }
    if (command.startsWith(QLatin1String("vocalith:"))) {
        return runCallback(command);
    }
    if (command == QLatin1String("callback")) {
        return runCallback(QStringLiteral("-"));
    }
    // The same as the man page's synopsis, vocalith(1).
    std::fputs("usage: vocalith                                  start in the tray\n"
               "       vocalith press | release | toggle         drive the running Vocalith's push-to-talk key\n"
               "       vocalith transcribe [--provider openai|deepgram] FILE\n"
               "       vocalith edit --instruction TEXT          the selected text on standard input\n"
               "       vocalith record [--streaming] --seconds N\n"
               "       vocalith doctor [--latency]\n"
               "       vocalith config [list | get NAME | set NAME VALUE | unset NAME]\n"
               "       vocalith key set | remove openai|deepgram  the key on standard input\n"
               "       vocalith key status\n"
               "       vocalith history [N]\n"
               "       vocalith retry\n"
               "       vocalith URL                              a vocalith:// sign-in callback\n"
               "       vocalith callback                         the same, the URL on standard input\n"
               "       vocalith --version | --help\n"
               "See vocalith(1) for the preferences, the environment, the files and the exit status.\n",
               command == QLatin1String("--help") || command == QLatin1String("-h") ? stdout : stderr);
    return command == QLatin1String("--help") || command == QLatin1String("-h") ? 0 : 2;
}

bool hasDisplay()
{
    return qEnvironmentVariableIsSet("DISPLAY") || qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
           qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
}

// SIGTERM, SIGINT and SIGHUP (the session ending, the terminal closing) quit through the event
// loop, so a running recording is stopped and its file removed like on "Quit".
int signalPipe[2] = {-1, -1};

void onTerminationSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

void quitOnTerminationSignals(vocalith::MenuBarController* controller)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, controller);
    QObject::connect(notifier, &QSocketNotifier::activated, controller, [controller, notifier] {
        char byte = 0;
        [[maybe_unused]] const auto read = ::read(signalPipe[0], &byte, 1);
        notifier->setEnabled(false);
        controller->quitApp();
    });
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGHUP, &action, nullptr);
}

int runApplication(int argc, char* argv[])
{
    if (!hasDisplay()) {
        std::fputs("vocalith: no graphical session found (DISPLAY is not set). The commands "
                   "transcribe, edit, record and doctor work without one.\n",
                   stderr);
        return 1;
    }
    vocalith::DesktopPlatform::prepareForThreads();
    // Keys given in the environment are taken into memory and out of the environment before any
    // thread starts, so no program started from here (the browser, xdg-open, the settings, the
    // clipboard keeper) inherits them.
    vocalith::cli::loadSpeechKeysFromEnvironment();
    for (const char* name : {"OPENAI_API_KEY", "DEEPGRAM_API_KEY"}) {
        ::unsetenv(name);
    }
    const std::unique_ptr<QApplication> application = vocalith::createGuiApplication(argc, argv);
    QApplication& app = *application;
    describeApplication();
    QGuiApplication::setDesktopFileName(QStringLiteral("vocalith"));
    app.setQuitOnLastWindowClosed(false);
    // The windows, the tray and the notices in the session's language; the log stays English.
    vocalith::Translations::installForSession(app);
    // Light or dark as the desktop prefers, followed while running.
    const vocalith::DesktopColorScheme colorScheme;

    const vocalith::SystemLog log(QStringLiteral("Application"));
    vocalith::InstanceChannel channel;
    if (!channel.registerInstance()) {
        // One Vocalith per user: the running one shows its configuration window instead.
        if (vocalith::InstanceChannel::activateRunningInstance()) {
            return 0;
        }
        log.error(u"No running instance answered and the instance name could not be claimed; starting anyway");
    }

    // The one instance of this user: recordings no live process holds were left by a Vocalith
    // that was killed mid-dictation.
    if (const int swept = vocalith::RecordingFile::removeAbandoned(); swept > 0) {
        log.info(u"Removed %1 recording(s) left by an earlier Vocalith that did not exit", {vocalith::pub(swept)});
    }
    // A failed recording is kept for 24 hours, whether or not another fails meanwhile.
    vocalith::FailedRecordingStore().removeExpired();

    vocalith::MenuBarController controller;
    QObject::connect(&channel, &vocalith::InstanceChannel::activationRequested, &controller.configuration(),
                     &vocalith::ConfigurationWindowState::showConfiguration);
    channel.setURLHandler([&controller](const QString& url) { return controller.account().handleCallbackURL(url); });
    // A compositor's key binding: the edges come in addition to the key monitor's.
    using KeyCommand = vocalith::DictationPresenter::KeyCommand;
    vocalith::DictationPresenter& dictation = controller.dictation();
    QObject::connect(&channel, &vocalith::InstanceChannel::pressRequested, &dictation,
                     [&dictation] { dictation.handleKeyCommand(KeyCommand::press); });
    QObject::connect(&channel, &vocalith::InstanceChannel::releaseRequested, &dictation,
                     [&dictation] { dictation.handleKeyCommand(KeyCommand::release); });
    QObject::connect(&channel, &vocalith::InstanceChannel::toggleRequested, &dictation,
                     [&dictation] { dictation.handleKeyCommand(KeyCommand::toggle); });
    vocalith::TrayItem tray(controller);
    tray.show();
    quitOnTerminationSignals(&controller);
    return app.exec();
}

}  // namespace

int main(int argc, char* argv[])
{
    vocalith::installJournalLogSink();
    if (argc > 1) {
        return runCommandLine(argc, argv);
    }
    return runApplication(argc, argv);
}
