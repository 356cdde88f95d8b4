/*
 * Sends one text edit to the service: the instruction comes from the arguments, the selected text
 * from standard input, and the answer goes to printServiceAnswer. The arguments are checked before
 * any input is read, so a usage error returns 2 without waiting on the terminal. The environment's
 * keys are loaded before AppConfig::load, which is handed the stores that hold them.
 */
#include "app/cli/Commands.h"

#include "account/DeepgramKeyStore.h"
#include "account/InMemoryAPIKeyProvider.h"
#include "core/AppConfig.h"
#include "speech/NetworkHTTPSession.h"
#include "speech/OpenAIEditClient.h"
#include "speech/SpeechCommandLine.h"

#include <QFile>

#include <cstdio>

namespace vocalith::cli {

int runEdit(const QStringList& args)
{
    std::optional<QString> instruction;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--instruction") && i + 1 < args.size()) {
            instruction = args[++i];
        } else if (args[i].startsWith(QLatin1String("--instruction="))) {
            // 14 is the length of "--instruction=", so "--instruction=Shorten" gives "Shorten".
            instruction = args[i].mid(14);
        } else {
            // One unknown argument, or a last --instruction without a value, also drops an
            // instruction read earlier, so the usage text follows.
            instruction.reset();
            break;
        }
    }
    if (!instruction) {
        std::fputs("usage: vocalith edit --instruction TEXT  (the selected text on standard input)\n", stderr);
        return 2;
    }
    QFile input;
    if (!input.open(stdin, QIODevice::ReadOnly)) {
        std::fputs("vocalith: could not read standard input\n", stderr);
        return 1;
    }
    const QString selectedText = QString::fromUtf8(input.readAll());

    loadSpeechKeysFromEnvironment();
    NetworkHTTPSession session;
    const AppConfig config =
        AppConfig::load(InMemoryAPIKeyProvider::shared(), TranscriptionProvider::openAI, DeepgramKeyStore::shared());
    OpenAIEditClient client(config, session);
    return printServiceAnswer(speech::runToCompletion(client.edit(selectedText, *instruction)));
}

}  // namespace vocalith::cli
