/*
 * Reads and changes the stored preferences from the command line through one Preferences object,
 * which looks up, checks and stores the values. The first argument picks the action, and each
 * action also tests the argument count, so a command that fits none ends in the usage text. Values
 * go to standard output and complaints to standard error. The exit status is 0 on success, 2 for a
 * malformed command or an unknown name, and 1 for other errors.
 */
#include "app/cli/Commands.h"

#include "account/DeviceIdentityStore.h"
#include "app/cli/PreferenceChecks.h"

#include <QSettings>

#include <cstdio>

namespace vocalith::cli {

namespace {

int usage()
{
    std::fputs("usage: vocalith config [list]\n"
               "       vocalith config get NAME\n"
               "       vocalith config set NAME VALUE   (vocabulary: VALUE... or one VALUE with commas)\n"
               "       vocalith config unset NAME\n"
               "The names:\n",
               stderr);
    for (const QString& name : Preferences::names()) {
        std::fprintf(stderr, "  %-22s %s\n", qUtf8Printable(name), qUtf8Printable(Preferences::describe(name)));
    }
    return 2;
}

int fail(const Error& error)
{
    std::fprintf(stderr, "vocalith config: %s\n", qUtf8Printable(error.description));
    return error.is(PreferenceError::unknownKey) ? 2 : 1;
}

}  // namespace

int runConfig(const QStringList& args)
{
    QSettings settings(preferencesFilePath(), QSettings::IniFormat);
    // Passed to `preferences` by address, so it is declared first and outlives it.
    const AutostartEntry autostart = vocalithAutostartEntry();
    Preferences preferences(settings, pushToTalkKeyCheck(), &autostart);
    const QString verb = args.value(0, QStringLiteral("list"));

    if (verb == QLatin1String("list") && args.size() <= 1) {
        for (const QString& name : Preferences::names()) {
            const QString value = preferences.get(name).value();
            // A value of several lines is shown on one: "alpha\nbeta" prints as "alpha,beta".
            // `get` prints the line breaks as they are.
            std::printf("%s = %s\n", qUtf8Printable(name), qUtf8Printable(QString(value).replace(u'\n', u',')));
        }
        return 0;
    }
    if (verb == QLatin1String("get") && args.size() == 2) {
        const Result<QString> value = preferences.get(args[1]);
        if (!value) {
            return fail(value.error());
        }
        std::printf("%s\n", qUtf8Printable(value.value()));
        return 0;
    }
    // value(1) gives an empty string when there is no second argument, so no size check is needed
    // here.
    const bool isVocabulary = args.value(1) == QLatin1String("vocabulary");
    if (verb == QLatin1String("set") && (args.size() == 3 || (isVocabulary && args.size() > 3))) {
        // `set vocabulary alpha beta` stores "alpha\nbeta"; a single VALUE goes through unchanged,
        // commas included.
        const Result<void> stored = preferences.set(args[1], args.mid(2).join(u'\n'));
        return stored ? 0 : fail(stored.error());
    }
    if (verb == QLatin1String("unset") && args.size() == 2) {
        // Back to the default: the empty value where empty is allowed, otherwise the default.
        const QString name = args[1];
        // Stays empty for a name not listed below, such as vocabulary. An unknown name gets this
        // far too, and the error from `set` then decides the exit status.
        QString fallback;
        if (name == QLatin1String("push-to-talk-key")) {
            fallback = QStringLiteral("fn");
        } else if (name == QLatin1String("push-to-talk-style")) {
            fallback = QStringLiteral("hold");
        } else if (name == QLatin1String("service")) {
            fallback = QStringLiteral("openai");
        } else if (name == QLatin1String("language")) {
            fallback = Preferences::defaultLanguage;
        } else if (name == QLatin1String("start-at-login")) {
            fallback = QStringLiteral("false");
        } else if (name == QLatin1String("show-live-transcript")) {
            fallback = QStringLiteral("false");  // the default: off
        }
        const Result<void> stored = preferences.set(name, fallback);
        return stored ? 0 : fail(stored.error());
    }
    return usage();
}

}  // namespace vocalith::cli
