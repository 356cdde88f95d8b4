/*
 * Reads, checks and saves the preferences, and keeps a bad hand edit of the settings file from
 * taking effect. Getters for values in the file read through stored(), where a value in m_held
 * wins over the file. New text, typed or found in the file, is judged by checked(): set() saves
 * what passes, while the constructor and reread() put a hold on a key whose text fails. m_taken
 * remembers the text last in use for each name, so reread() can tell what changed and what to fall
 * back to; m_refused remembers the bad text already noted.
 */
#include "core/Preferences.h"

#include "core/AppConfig.h"
#include "core/AutostartEntry.h"
#include "core/KeyRouting.h"

#include <QRegularExpression>
#include <QSettings>

#include <utility>

namespace vocalith {

namespace {

// settingsKey is null for a preference that lives outside the settings file, so the loops test it
// before use. A new entry also needs its own branch in get() and checked(), where names without
// one are treated as booleans.
struct Entry {
    const char* name;
    const char* settingsKey;
    const char* description;
};

// The settings keys are the file's; the names are what people type.
const Entry entries[] = {
    {"push-to-talk-key", "Vocalith.PushToTalkKey",
     "the key to hold, an evdev key name such as rightctrl, f13 or fn (default fn)"},
    {"push-to-talk-style", "Vocalith.PushToTalkStyle",
     "hold (talk while the key is held) or toggle (one press starts, the next stops)"},
    {"service", "Vocalith.TranscriptionProvider", "openai or deepgram"},
    {"openai-origin", "Vocalith.OpenAIOrigin",
     "an OpenAI-compatible server, https://host[:port] (http:// only on this computer); empty for OpenAI "
     "(VOCALITH_OPENAI_BASE_URL overrides)"},
    {"transcription-model", "Vocalith.TranscriptionModel",
     "the OpenAI transcription model (default gpt-4o-mini-transcribe)"},
    {"language", "Vocalith.Language", "the language spoken, a code such as en, de or pt-BR (default en)"},
    {"microphone", "Vocalith.Microphone", "a PulseAudio source name; empty for the default source"},
    {"vocabulary", "Vocalith.Vocabulary",
     "words and names to listen for, separated by commas (at most 50, each at most 40 characters)"},
    {"show-live-transcript", "Vocalith.ShowLiveTranscript", "true or false: the live transcript in the HUD"},
    {"start-at-login", nullptr, "true or false: an entry in ~/.config/autostart starts Vocalith at login"},
};

const Entry* find(const QString& name)
{
    for (const Entry& entry : entries) {
        if (name == QLatin1String(entry.name)) {
            return &entry;
        }
    }
    return nullptr;
}

Error invalid(const QString& description)
{
    return Error::make(PreferenceError::invalidValue, description);
}

// Returns nothing for other text, so that a typing mistake is not taken for false. Case and outer
// spaces do not matter: " Yes " is true.
std::optional<bool> parseBool(const QString& text)
{
    const QString value = text.trimmed().toLower();
    if (value == QLatin1String("true") || value == QLatin1String("yes") || value == QLatin1String("on") ||
        value == QLatin1String("1")) {
        return true;
    }
    if (value == QLatin1String("false") || value == QLatin1String("no") || value == QLatin1String("off") ||
        value == QLatin1String("0")) {
        return false;
    }
    return std::nullopt;
}

// Other_Format covers invisible characters such as U+200B, which would let two terms look alike
// and still differ.
bool hasControlCharacters(const QString& text)
{
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format) {
            return true;
        }
    }
    return false;
}

}  // namespace

const QString Preferences::defaultModel = QStringLiteral("gpt-4o-mini-transcribe");
const QString Preferences::defaultLanguage = QStringLiteral("en");

Preferences::Preferences(QSettings& settings, KeyCheck keyCheck, const AutostartEntry* autostart)
    : m_settings(settings), m_keyCheck(std::move(keyCheck)), m_autostart(autostart)
{
    // Written while no Vocalith ran: checked as a change to a running one would be, and in
    // place of a refused value the default ("" reads as the default for every name).
    for (const Entry& entry : entries) {
        if (!entry.settingsKey) {
            continue;
        }
        const QString name = QLatin1String(entry.name);
        // This can call m_keyCheck through checked(), so the function passed in must be usable
        // while the object is still being built.
        if (const std::optional<QString> text = refusedInFile(name, entry.settingsKey)) {
            m_held.insert(QLatin1String(entry.settingsKey), QString());
            m_refused.insert(QLatin1String(entry.settingsKey), *text);
            m_refusedAtStart << name;
        }
    }
    // Follows the loop above, so that m_taken starts with the defaults for refused names and not
    // with their bad text. value() can be taken straight away because names() lists known names
    // only.
    for (const QString& name : names()) {
        m_taken.insert(name, get(name).value());
    }
}

QStringList Preferences::names()
{
    QStringList list;
    for (const Entry& entry : entries) {
        list << QLatin1String(entry.name);
    }
    return list;
}

QString Preferences::describe(const QString& name)
{
    const Entry* entry = find(name);
    return entry ? QString::fromUtf8(entry->description) : QString();
}

Result<QUrl> Preferences::parseOrigin(const QString& text)
{
    const QString value = text.trimmed();
    const QUrl url(value, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty()) {
        return invalid(QStringLiteral("\"%1\" is not an http:// or https:// address.").arg(value));
    }
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment() ||
        (!url.path().isEmpty() && url.path() != u'/')) {
        return invalid(
            QStringLiteral("\"%1\" must be only scheme, host and port, such as http://localhost:8000.").arg(value));
    }
    // Built anew from three parts, so an address with a trailing slash and one without it give the
    // same text, which matters when results of get() are compared. A missing port is -1 and stays
    // missing.
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    if (const std::optional<QString> refusal = plainTextRefusal(origin)) {
        return invalid(*refusal);
    }
    return origin;
}

Result<QStringList> Preferences::parseVocabulary(const QString& text)
{
    QStringList terms;
    for (const QString& part : text.split(QRegularExpression(QStringLiteral("[,\\n]")))) {
        // simplified() trims the term and turns inner runs of white space into one space. Repeats
        // are dropped, but case counts, so Qt and qt are two terms.
        const QString term = part.simplified();
        if (term.isEmpty() || terms.contains(term)) {
            continue;
        }
        // Looks at `part` and not at `term`, because simplified() has already turned a tab inside
        // the term into a space. The trim lets the carriage return of a CRLF line end through.
        if (hasControlCharacters(part.trimmed())) {
            return invalid(QStringLiteral("A vocabulary term may not hold control characters."));
        }
        if (term.size() > maxVocabularyTermLength) {
            return invalid(
                QStringLiteral("\"%1\" is longer than %2 characters.").arg(term).arg(maxVocabularyTermLength));
        }
        terms << term;
    }
    // Counted after repeats and empty parts are gone, so those do not use up places.
    if (terms.size() > maxVocabularyTerms) {
        return invalid(QStringLiteral("The vocabulary holds %1 terms; at most %2 are taken.")
                           .arg(terms.size())
                           .arg(maxVocabularyTerms));
    }
    return terms;
}

Result<QString> Preferences::parseLanguage(const QString& text)
{
    // Two or three letters, then parts of two to eight letters or digits after dashes: en and
    // pt-BR match, while english and empty text do not.
    static const QRegularExpression code(QStringLiteral("^[a-zA-Z]{2,3}(-[a-zA-Z0-9]{2,8})*$"));
    const QString value = text.trimmed();
    if (!code.match(value).hasMatch()) {
        return invalid(QStringLiteral("\"%1\" is not a language code such as en, de or pt-BR.").arg(value));
    }
    // Lower-case language, the region as written (pt-BR).
    const qsizetype dash = value.indexOf(u'-');
    return dash < 0 ? value.toLower() : value.left(dash).toLower() + value.mid(dash);
}

// Gives the value in use, holds included, as text. The constructor, set() and reread() keep this
// text in m_taken, so a change in how a value is spelled here would show up as a changed
// preference.
Result<QString> Preferences::get(const QString& name) const
{
    if (!find(name)) {
        return Error::make(PreferenceError::unknownKey, QStringLiteral("Unknown preference \"%1\".").arg(name));
    }
    if (name == QLatin1String("push-to-talk-key")) {
        return pushToTalkKeyName();
    }
    if (name == QLatin1String("push-to-talk-style")) {
        return QString::fromLatin1(pushToTalkStyle() == PushToTalkStyle::toggle ? "toggle" : "hold");
    }
    if (name == QLatin1String("service")) {
        return rawValue(provider());
    }
    if (name == QLatin1String("openai-origin")) {
        const std::optional<QUrl> origin = openAIOrigin();
        return origin ? origin->toString() : QString();
    }
    if (name == QLatin1String("transcription-model")) {
        return transcriptionModel();
    }
    if (name == QLatin1String("language")) {
        return language();
    }
    if (name == QLatin1String("microphone")) {
        return microphone();
    }
    if (name == QLatin1String("vocabulary")) {
        // A newline cannot occur inside a term, so parseVocabulary() splits this text back into
        // the same list.
        return vocabulary().join(u'\n');
    }
    const bool on = name == QLatin1String("start-at-login") ? startAtLogin() : showLiveTranscript();
    return QString::fromLatin1(on ? "true" : "false");
}

// Judges and normalises without saving. A result that holds an invalid QVariant is not an error:
// it tells set() to remove the key, which brings the default back. refusedInFile() runs the same
// checks on the file's text, so a rule changed here also decides which existing files are
// accepted.
Result<QVariant> Preferences::checked(const QString& name, const QString& value) const
{
    const QString text = value.trimmed();
    if (name == QLatin1String("push-to-talk-key")) {
        const QString key = text.toLower();
        if (key.isEmpty()) {
            return invalid(QStringLiteral("Name a key, such as rightctrl."));
        }
        if (m_keyCheck) {
            if (const std::optional<QString> reason = m_keyCheck(key)) {
                return invalid(*reason);
            }
        }
        return QVariant(key);
    }
    if (name == QLatin1String("push-to-talk-style")) {
        if (text != QLatin1String("hold") && text != QLatin1String("toggle")) {
            return invalid(QStringLiteral("The style is hold or toggle."));
        }
        return QVariant(text);
    }
    if (name == QLatin1String("service")) {
        const std::optional<TranscriptionProvider> chosen = transcriptionProviderFromRaw(text.toLower());
        if (!chosen) {
            return invalid(QStringLiteral("The service is openai or deepgram."));
        }
        return QVariant(rawValue(*chosen));
    }
    if (name == QLatin1String("openai-origin")) {
        if (text.isEmpty()) {
            return QVariant();
        }
        Result<QUrl> origin = parseOrigin(text);
        if (!origin) {
            return origin.error();
        }
        return QVariant(origin.value().toString());
    }
    if (name == QLatin1String("transcription-model")) {
        static const QRegularExpression modelName(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._:/-]{0,99}$"));
        if (!text.isEmpty() && !modelName.match(text).hasMatch()) {
            return invalid(QStringLiteral("\"%1\" is not a model name.").arg(text));
        }
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (name == QLatin1String("language")) {
        Result<QString> language = parseLanguage(text);
        if (!language) {
            return language.error();
        }
        return QVariant(language.value());
    }
    if (name == QLatin1String("microphone")) {
        // Up to 256 characters without white space; a leading slash is refused, so an absolute
        // file path does not pass for a source.
        static const QRegularExpression sourceName(QStringLiteral("^[^\\s/][^\\s]{0,255}$"));
        if (!text.isEmpty() && !sourceName.match(text).hasMatch()) {
            return invalid(QStringLiteral("\"%1\" is not a PulseAudio source name.").arg(text));
        }
        return text.isEmpty() ? QVariant() : QVariant(text);
    }
    if (name == QLatin1String("vocabulary")) {
        Result<QStringList> terms = parseVocabulary(value);
        if (!terms) {
            return terms.error();
        }
        return terms.value().isEmpty() ? QVariant() : QVariant(terms.value());
    }
    const std::optional<bool> on = parseBool(text);
    if (!on) {
        return invalid(QStringLiteral("The value is true or false."));
    }
    return QVariant(*on);
}

Result<void> Preferences::set(const QString& name, const QString& value)
{
    const Entry* entry = find(name);
    if (!entry) {
        return Error::make(PreferenceError::unknownKey,
                           QStringLiteral("Unknown preference \"%1\"; the preferences are: %2.")
                               .arg(name, names().join(QStringLiteral(", "))));
    }
    Result<QVariant> stored = checked(name, value);
    if (!stored) {
        return stored.error();
    }
    if (!entry->settingsKey) {
        if (!m_autostart) {
            return Error::make(PreferenceError::notSaved, QStringLiteral("Start at login cannot be set here."));
        }
        Result<void> written = m_autostart->setEnabled(stored.value().toBool());
        // Read back from the entry instead of taken from `value`, so m_taken shows the real state
        // even when setEnabled() failed.
        m_taken.insert(name, get(name).value());
        return written;
    }

    const QString key = QLatin1String(entry->settingsKey);
    if (stored.value().isValid()) {
        m_settings.setValue(key, stored.value());
    } else {
        m_settings.remove(key);
    }
    // Both go before get() is called below: a hold left in place would hide the new value, and
    // m_taken would keep the old one.
    m_held.remove(key);
    m_refused.remove(key);
    m_settings.sync();
    // Records this change as known, so the next reread() does not report it.
    m_taken.insert(name, get(name).value());
    if (m_settings.status() != QSettings::NoError) {
        return Error::make(PreferenceError::notSaved,
                           QStringLiteral("The preferences file %1 could not be written.").arg(m_settings.fileName()));
    }
    return {};
}

// Takes over edits made to the file by others and reports what is new since the last look. With de
// in use and english written to the file, the first call holds de and lists language in `refused`,
// a second call stays silent, and after a correction to fr the name appears in `changed`.
Preferences::Reread Preferences::reread()
{
    Reread result;
    // A file that cannot be read as settings leaves every value in use as it is. The read is a
    // fresh object's: a QSettings keeps the first error it meets for good.
    QSettings probe(m_settings.fileName(), m_settings.format());
    probe.sync();
    (void)probe.allKeys();  // the sections are parsed, and their errors met, on the first look
    if (probe.status() == QSettings::FormatError) {
        for (const Entry& entry : entries) {
            if (entry.settingsKey) {
                // The hold is the text in use, so the getters give the same answers until the file
                // can be read again.
                m_held.insert(QLatin1String(entry.settingsKey), m_taken.value(QLatin1String(entry.name)));
            }
        }
        // exchange() returns the old flag, so `unreadable` is true for the first failure in a row
        // and false for its repeats.
        result.unreadable = !std::exchange(m_unreadable, true);
        return result;
    }
    m_unreadable = false;
    m_settings.sync();
    for (const Entry& entry : entries) {
        const QString name = QLatin1String(entry.name);
        if (entry.settingsKey) {
            const QString key = QLatin1String(entry.settingsKey);
            m_held.remove(key);
            if (const std::optional<QString> text = refusedInFile(name, entry.settingsKey)) {
                m_held.insert(key, m_taken.value(name));
                // Text refused by the constructor is already in m_refused, so it counts as
                // reported until it changes.
                if (m_refused.value(key) != *text || !m_refused.contains(key)) {
                    m_refused.insert(key, *text);
                    result.refused << name;
                }
                continue;
            }
            m_refused.remove(key);
        }
        // Start at login gets here without the checks above, so a change made to its entry
        // elsewhere is noticed too.
        const QString now = get(name).value();
        if (now != m_taken.value(name)) {
            m_taken.insert(name, now);
            result.changed << name;
        }
    }
    return result;
}

// Returns the file's text when checked() rejects it. It reads m_settings and not stored(), since a
// hold would hide what the file says.
std::optional<QString> Preferences::refusedInFile(const QString& name, const char* settingsKey) const
{
    // A hand-written value with a comma reads as a list.
    const QVariant raw = m_settings.value(QLatin1String(settingsKey));
    // The list is joined again so it can be checked as if typed: a language of en,de becomes one
    // text and is refused, while vocabulary is joined by newlines and split into its terms again.
    const QString text = raw.typeId() == QMetaType::QStringList
                             ? raw.toStringList().join(name == QLatin1String("vocabulary") ? u'\n' : u',')
                             : raw.toString();
    // Missing or empty is the default.
    if (text.trimmed().isEmpty() || checked(name, text)) {
        return std::nullopt;
    }
    return text;
}

// A hold comes back as a string even where the file would give a list or a boolean, so the getters
// have to convert what they receive.
QVariant Preferences::stored(const char* settingsKey) const
{
    const QString key = QLatin1String(settingsKey);
    const auto held = m_held.constFind(key);
    return held != m_held.constEnd() ? QVariant(*held) : m_settings.value(key);
}

QString Preferences::pushToTalkKeyName() const
{
    const QString name = stored("Vocalith.PushToTalkKey").toString().trimmed().toLower();
    return name.isEmpty() ? QStringLiteral("fn") : name;
}

PushToTalkStyle Preferences::pushToTalkStyle() const
{
    return stored("Vocalith.PushToTalkStyle").toString() == QLatin1String("toggle") ? PushToTalkStyle::toggle
                                                                                    : PushToTalkStyle::hold;
}

TranscriptionProvider Preferences::provider() const
{
    // Only the exact raw texts name a provider; anything else is OpenAI.
    return transcriptionProviderFromRaw(stored("Vocalith.TranscriptionProvider").toString())
        .value_or(TranscriptionProvider::openAI);
}

std::optional<QUrl> Preferences::openAIOrigin() const
{
    const QString text = stored("Vocalith.OpenAIOrigin").toString();
    if (text.isEmpty()) {
        return std::nullopt;
    }
    Result<QUrl> origin = parseOrigin(text);
    return origin ? std::optional<QUrl>(origin.value()) : std::nullopt;
}

QString Preferences::transcriptionModel() const
{
    const QString model = stored("Vocalith.TranscriptionModel").toString().trimmed();
    return model.isEmpty() ? defaultModel : model;
}

QString Preferences::language() const
{
    Result<QString> language = parseLanguage(stored("Vocalith.Language").toString());
    // An unset value is empty text, which parseLanguage() rejects, so it ends at the default here.
    return language ? language.value() : defaultLanguage;
}

QString Preferences::microphone() const
{
    return stored("Vocalith.Microphone").toString().trimmed();
}

QStringList Preferences::vocabulary() const
{
    // toStringList() gives the whole list for a saved value but a single element for a held text
    // with newlines; joining and parsing again brings both to the same terms.
    Result<QStringList> terms = parseVocabulary(stored("Vocalith.Vocabulary").toStringList().join(u'\n'));
    return terms ? terms.value() : QStringList{};
}

bool Preferences::showLiveTranscript() const
{
    return stored("Vocalith.ShowLiveTranscript").toBool();
}

bool Preferences::startAtLogin() const
{
    // Asked of the entry on each call, not cached; without an entry object the answer is false.
    return m_autostart && m_autostart->isEnabled();
}

// Copies the values once, holds included, so a later set() or reread() does not reach `config`
// until this is called again.
void Preferences::applyTo(AppConfig& config) const
{
    config.model = transcriptionModel();
    config.language = language();
    config.vocabulary = vocabulary();
    config.openAIOrigin = openAIBaseURL(openAIOrigin());
}

}  // namespace vocalith
