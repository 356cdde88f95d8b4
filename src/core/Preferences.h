#pragma once

#include "core/Result.h"
#include "core/TranscriptionProvider.h"

#include <QHash>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>

class QSettings;

namespace vocalith {

struct AppConfig;
class AutostartEntry;

enum class PreferenceError { unknownKey, invalidValue, notSaved };
template <> struct ErrorDomainOf<PreferenceError> {
    static constexpr const char* name = "PreferenceError";
    static constexpr ErrorCategory category = ErrorCategory::system;
};

enum class PushToTalkStyle { hold, toggle };

// The preferences a person sets, by the names `vocalith config` and the Preferences page use,
// kept in the preferences file. Every value is checked before it is stored; a value that is
// refused leaves the stored one as it was. Reads take whatever the file holds and fall back to
// the default for anything missing or malformed. Main thread only.
class Preferences {
public:
    // Why a push-to-talk key name cannot be used (nothing: it can). The key names belong to
    // the desktop, which hands this in; without it any non-empty name is taken.
    using KeyCheck = std::function<std::optional<QString>(const QString& name)>;

    static constexpr int maxVocabularyTerms = 50;
    static constexpr int maxVocabularyTermLength = 40;

    // `settings`, and `autostart` when given, must outlive this object. Without `autostart`
    // start-at-login reads false and cannot be set. A value in the file that does not pass the
    // checks set() makes is not taken (the default is in use) and is named in refusedAtStart().
    explicit Preferences(QSettings& settings, KeyCheck keyCheck = {}, const AutostartEntry* autostart = nullptr);

    // The names whose value in the file did not pass when this object was made.
    const QStringList& refusedAtStart() const { return m_refusedAtStart; }

    // The names, in the order `vocalith config` lists them, and a line about each.
    static QStringList names();
    static QString describe(const QString& name);

    // The value as text ("" for an empty microphone or origin, the terms one a line for the
    // vocabulary).
    Result<QString> get(const QString& name) const;
    // Checks, normalises and stores the value. The vocabulary takes its terms one a line or
    // separated by commas.
    Result<void> set(const QString& name, const QString& value);

    QString pushToTalkKeyName() const;  // "fn" when unset
    PushToTalkStyle pushToTalkStyle() const;
    TranscriptionProvider provider() const;
    std::optional<QUrl> openAIOrigin() const;  // none: the default or the environment's
    QString transcriptionModel() const;
    QString language() const;
    QString microphone() const;  // the PulseAudio source name; "" for the default source
    QStringList vocabulary() const;
    bool showLiveTranscript() const;
    bool startAtLogin() const;

    // What reread found.
    struct Reread {
        QStringList changed;      // the names whose value in use changed
        QStringList refused;      // the names whose value in the file does not pass, newly
        bool unreadable = false;  // the file is not a settings file, newly: nothing is taken from it
    };
    // Reads the file again, changed by another process or by hand. A value there that does not
    // pass the checks set() makes is not taken: the value in use stays until the file holds one
    // that passes; each such value is reported once. A name counts as changed when its value
    // differs from the one this object last read or set, so the application's own writes come
    // back unchanged.
    Reread reread();

    // The model, language, vocabulary and origin into a runtime configuration.
    void applyTo(AppConfig& config) const;

    // The checks, on their own for the window's fields.
    static Result<QUrl> parseOrigin(const QString& text);
    static Result<QStringList> parseVocabulary(const QString& text);
    static Result<QString> parseLanguage(const QString& text);

    static const QString defaultModel;
    static const QString defaultLanguage;

private:
    // The value to store for `name` (an invalid one: remove the entry), or why there is none.
    Result<QVariant> checked(const QString& name, const QString& value) const;
    // The file's value, or the one in use where the file's was refused.
    QVariant stored(const char* settingsKey) const;
    // The file's text for `name` when it is there and does not pass the checks.
    std::optional<QString> refusedInFile(const QString& name, const char* settingsKey) const;

    QSettings& m_settings;
    KeyCheck m_keyCheck;
    const AutostartEntry* m_autostart;
    QHash<QString, QString> m_taken;    // name: the value in use, as get() gives it
    QHash<QString, QString> m_held;     // settings key: the value in use in place of a refused one
    QHash<QString, QString> m_refused;  // settings key: the refused text, reported once
    bool m_unreadable = false;
    QStringList m_refusedAtStart;
};

}  // namespace vocalith
