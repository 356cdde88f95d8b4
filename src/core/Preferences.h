#pragma once

#include "core/Result.h"
#include "core/TranscriptionProvider.h"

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
// the default for anything missing or malformed.
class Preferences {
public:
    // Why a push-to-talk key name cannot be used (nothing: it can). The key names belong to
    // the desktop, which hands this in; without it any non-empty name is taken.
    using KeyCheck = std::function<std::optional<QString>(const QString& name)>;

    static constexpr int maxVocabularyTerms = 50;
    static constexpr int maxVocabularyTermLength = 40;

    // `settings`, and `autostart` when given, must outlive this object. Without `autostart`
    // start-at-login reads false and cannot be set.
    explicit Preferences(QSettings& settings, KeyCheck keyCheck = {}, const AutostartEntry* autostart = nullptr);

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

    // The model, language, vocabulary and origin into a runtime configuration.
    void applyTo(AppConfig& config) const;

    // The checks, on their own for the window's fields.
    static Result<QUrl> parseOrigin(const QString& text);
    static Result<QStringList> parseVocabulary(const QString& text);
    static Result<QString> parseLanguage(const QString& text);

    static const QString defaultModel;
    static const QString defaultLanguage;

private:
    QSettings& m_settings;
    KeyCheck m_keyCheck;
    const AutostartEntry* m_autostart;
};

}  // namespace vocalith
