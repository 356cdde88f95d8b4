#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace vocalith {

// The language of the texts a person reads (the windows, the tray, the HUD, the notices); log
// lines and the command line stay English.
namespace Translations {

// The translation to load for the session's languages in order of preference (as
// QLocale::uiLanguages() gives them: "de-DE", "fr", ...), among `available` ("de", "fr"): the
// language code of the first one that has one, or empty for the English source texts. English
// before any translated language wins, as the source texts are English.
QString chooseLanguage(const QStringList& uiLanguages, const QStringList& available);

// The languages the application ships a translation for.
QStringList availableLanguages();

// Installs the application's translation and Qt's own (the text fields' context menus) for
// `uiLanguages` into `application`; returns the language chosen, empty for English.
QString install(QCoreApplication& application, const QStringList& uiLanguages);

// The same for the session's languages (LANGUAGE, LC_ALL, LC_MESSAGES, LANG).
QString installForSession(QCoreApplication& application);

}  // namespace Translations

}  // namespace vocalith
