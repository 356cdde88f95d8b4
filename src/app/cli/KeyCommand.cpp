/*
 * Stores, removes and reports the speech services' keys in the keyring. runKey settles the verb,
 * then the service, then the number of arguments, and only then touches the keyring. For "set",
 * the key travels from readKey through checkKey to writeNow, and only its masked form is printed.
 * While a key is typed at a terminal, readKey and the signal handler share echoingTerminal, so
 * that the echo comes back on either way out.
 */
#include "app/cli/Commands.h"

#include "account/KeyringKeyStore.h"

#include <csignal>
#include <cstdio>
#include <iterator>
#include <termios.h>
#include <unistd.h>

namespace vocalith::cli {

namespace {

// Returns the exit code too, so that callers can end with "return usage()".
int usage()
{
    std::fputs("usage: vocalith key set openai|deepgram     (the key is read from standard input)\n"
               "       vocalith key remove openai|deepgram\n"
               "       vocalith key status\n",
               stderr);
    return 2;
}

QString serviceTitle(TranscriptionProvider provider)
{
    return provider == TranscriptionProvider::deepgram ? QStringLiteral("Deepgram") : QStringLiteral("OpenAI");
}

QString variableName(TranscriptionProvider provider)
{
    return provider == TranscriptionProvider::deepgram ? QStringLiteral("DEEPGRAM_API_KEY")
                                                       : QStringLiteral("OPENAI_API_KEY");
}

// The terminal's settings while the prompt has its echo off.
termios echoingTerminal{};
// readKey sizes its array of saved handlers from this list and loops over it to install and
// restore them, so a signal added here is covered in all three places.
constexpr int endingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Ctrl+C (or a closed terminal, or a kill) at the prompt must not leave the echo off: the
// settings go back, then the signal does what it would have done.
void restoreTerminalAndEnd(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &echoingTerminal);
    // Written with ::write because stdio is not safe inside a signal handler.
    const char lineBreak = '\n';
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, &lineBreak, 1);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

// Everything on standard input (a key pasted into a terminal: one line, not echoed).
QString readKey(TranscriptionProvider provider)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    struct sigaction previous[std::size(endingSignals)] = {};
    // False for a pipe or a file, and also for a terminal whose settings cannot be read: then
    // there is no prompt, no handler is installed and the echo is left alone.
    const bool muted = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (muted) {
        // The order matters: the settings are saved before the handlers that use them are
        // installed, and the handlers are installed before the echo goes off. At no point can one
        // of these signals end the program with the echo off and nothing to restore it.
        echoingTerminal = saved;
        struct sigaction restoring {};
        restoring.sa_handler = restoreTerminalAndEnd;
        sigemptyset(&restoring.sa_mask);
        for (size_t i = 0; i < std::size(endingSignals); ++i) {
            ::sigaction(endingSignals[i], &restoring, &previous[i]);
        }
        std::fprintf(stderr, "Paste the %s key and press Enter: ", qUtf8Printable(serviceTitle(provider)));
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    QByteArray input;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // Zero is the end of the input and a negative result is an error; both end the loop, and
        // whatever was read so far is returned, possibly nothing.
        if (got <= 0) {
            break;
        }
        input.append(buffer, got);
        // At a terminal Enter ends the key, with no need for Ctrl+D. A pipe or file is read to its
        // end instead, so further lines reach checkKey as well.
        if (terminal && input.contains('\n')) {
            break;
        }
        // Tested after the append, so the buffer can pass the limit by at most one read: 65536 +
        // 4096 = 69632 bytes.
        if (input.size() > 64 * 1024) {
            break;  // no key is this long; checkKey refuses it
        }
    }
    // The reverse of the setup: the echo returns first and the old handlers after it, so a signal
    // in between still finds the terminal restored.
    if (muted) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        for (size_t i = 0; i < std::size(endingSignals); ++i) {
            ::sigaction(endingSignals[i], &previous[i], nullptr);
        }
        // The user's Enter was not echoed, so the cursor is still on the prompt's line.
        std::fputc('\n', stderr);
    }
    return QString::fromUtf8(input);
}

void printFailure(const Error& error)
{
    std::fprintf(stderr, "vocalith key: %s\n", qUtf8Printable(error.description));
}

}  // namespace

int runKey(const QStringList& args)
{
    // value() gives an empty string when there are no arguments, which falls through to the usage
    // text, as does "status" with anything after it.
    const QString verb = args.value(0);
    if (verb == QLatin1String("status") && args.size() == 1) {
        const Availability keyring = KeyringKeyStore::availability();
        std::puts("Keys are taken in this order: the signed-in account's, then the keyring's, then the environment's.");
        for (const TranscriptionProvider provider : allTranscriptionProviders) {
            QString stored = QStringLiteral("keyring unavailable");
            if (keyring.available) {
                const Result<QString> key = KeyringKeyStore::readNow(provider);
                // The error is looked at first, since there is a value to test for emptiness only
                // after a successful read.
                stored = !key ? key.error().description
                         : key.value().isEmpty()
                             ? QStringLiteral("none in the keyring")
                             : QStringLiteral("keyring %1").arg(KeyringKeyStore::masked(key.value()));
            }
            // Trimmed as in loadSpeechKeysFromEnvironment, so a variable holding only spaces is
            // reported as not set.
            const bool inEnvironment = !qEnvironmentVariable(qPrintable(variableName(provider))).trimmed().isEmpty();
            std::printf("%s: %s, %s %s\n", qUtf8Printable(serviceTitle(provider)), qUtf8Printable(stored),
                        qUtf8Printable(variableName(provider)), inEnvironment ? "set" : "not set");
        }
        // The reason is printed once, after the lines for the services, and the status still
        // returns 0.
        if (!keyring.available) {
            std::printf("%s\n", qUtf8Printable(KeyringKeyStore::unavailableError().description));
        }
        return 0;
    }
    if (verb != QLatin1String("set") && verb != QLatin1String("remove")) {
        return usage();
    }
    // Checked before the number of arguments: "key set" alone gets the usage text, while "key set
    // openai abc" reaches the explanation below.
    const std::optional<TranscriptionProvider> provider = transcriptionProviderFromRaw(args.value(1).toLower());
    if (!provider) {
        return usage();
    }
    if (args.size() > 2) {
        // A key on the command line ends up in the shell's history and in the process list.
        std::fputs("vocalith key: the key is read from standard input, never from the command line "
                   "(for example: vocalith key set openai < key.txt).\n",
                   stderr);
        return 2;
    }
    if (verb == QLatin1String("remove")) {
        const Result<void> removed = KeyringKeyStore::removeNow(*provider);
        if (!removed) {
            printFailure(removed.error());
            return 1;
        }
        std::printf("Removed the %s key from the keyring.\n", qUtf8Printable(serviceTitle(*provider)));
        return 0;
    }
    // What checkKey returns, not the raw input, is stored below; a refused key ends here, before
    // the keyring is written.
    const Result<QString> key = KeyringKeyStore::checkKey(readKey(*provider));
    if (!key) {
        printFailure(key.error());
        return 1;
    }
    const Result<void> written = KeyringKeyStore::writeNow(*provider, key.value());
    if (!written) {
        printFailure(written.error());
        return 1;
    }
    std::printf("Stored the %s key (%s) in the keyring. The running Vocalith takes it when its window opens or "
                "at its next start.\n",
                qUtf8Printable(serviceTitle(*provider)), qUtf8Printable(KeyringKeyStore::masked(key.value())));
    return 0;
}

}  // namespace vocalith::cli
