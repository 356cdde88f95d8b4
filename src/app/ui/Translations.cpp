/*
 * Chooses a translation for the session and installs it. The .qm files in the resources decide
 * which languages are on offer, chooseLanguage() matches them against the user's preferences, and
 * install() loads the winner together with Qt's own catalogue. An empty string means the English
 * source texts throughout.
 */
#include "app/ui/Translations.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace vocalith::Translations {

namespace {

const QString resourceDir = QStringLiteral(":/vocalith/i18n");

// "de-DE", "de_DE.UTF-8", "de_DE@euro" → "de"; "C" and "POSIX" name no language.
QString languageCode(const QString& name)
{
    QString code = name.section(u'-', 0, 0).section(u'_', 0, 0).section(u'.', 0, 0).section(u'@', 0, 0);
    code = code.toLower();
    if (code == QLatin1String("c") || code == QLatin1String("posix")) {
        return {};
    }
    return code;
}

}  // namespace

QString chooseLanguage(const QStringList& uiLanguages, const QStringList& available)
{
    for (const QString& name : uiLanguages) {
        const QString code = languageCode(name);
        // English ends the search: "en-GB", "de" gives English even if German is available.
        if (code == QLatin1String("en")) {
            return {};
        }
        // The empty code of "C" or "POSIX" matches no real language, so the search moves on to the
        // next name.
        if (available.contains(code)) {
            return code;
        }
    }
    return {};
}

QStringList availableLanguages()
{
    QStringList languages;
    const QStringList files = QDir(resourceDir).entryList({QStringLiteral("vocalith_*.qm")}, QDir::Files);
    for (const QString& file : files) {
        // sizeof counts the terminating null, hence the - 1: "vocalith_de.qm" loses 9 characters
        // in front and ".qm" behind, leaving "de".
        languages << file.mid(qsizetype(sizeof("vocalith_") - 1)).chopped(3);
    }
    return languages;
}

QString install(QCoreApplication& application, const QStringList& uiLanguages)
{
    const QString language = chooseLanguage(uiLanguages, availableLanguages());
    if (language.isEmpty()) {
        return {};
    }
    // Installing a translator does not hand over ownership; the application as parent keeps it
    // alive as long as it is needed.
    auto* own = new QTranslator(&application);
    if (!own->load(QStringLiteral("vocalith_") + language, resourceDir)) {
        delete own;
        return {};
    }
    QCoreApplication::installTranslator(own);
    // Qt's own texts (a text field's Cut, Copy and Paste), where the system has them.
    auto* qt = new QTranslator(&application);
    // Missing Qt texts are no failure: the application's own translation stays installed and its
    // language is still returned.
    if (qt->load(QStringLiteral("qtbase_") + language, QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(qt);
    } else {
        delete qt;
    }
    return language;
}

QString installForSession(QCoreApplication& application)
{
    return install(application, QLocale::system().uiLanguages());
}

}  // namespace vocalith::Translations
