#include "desktop/TypedTextConfirmation.h"

#include <QElapsedTimer>
#include <QThread>

namespace vocalith {

namespace {

constexpr char16_t objectReplacement = 0xFFFC;
// Read before the typed text too: white space the field added or left out shifts where it starts.
constexpr qint64 margin = 64;

// Firefox shows a U+FEFF after every character beyond U+FFFF, so that its offsets count UTF-16
// units; it is invisible, and left out on both sides.
constexpr char16_t zeroWidthNoBreakSpace = 0xFEFF;

// What editors change as they take a text (LibreOffice's and word processors' autocorrection:
// typographic quotes and dashes, an ellipsis, a capital at the start of a sentence) does not make
// a text one that did not arrive.
QString comparable(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (const QChar c : text.normalized(QString::NormalizationForm_C).toCaseFolded()) {
        if (c.isSpace() || c == QChar(zeroWidthNoBreakSpace)) {
            continue;
        }
        switch (c.unicode()) {
        case u'\u201C':
        case u'\u201D':
        case u'\u201E':
        case u'\u201F':
        case u'\u00AB':
        case u'\u00BB':
            result += u'"';
            break;
        case u'\u2018':
        case u'\u2019':
        case u'\u201A':
        case u'\u201B':
            result += u'\'';
            break;
        case u'\u2013':
        case u'\u2014':
        case u'\u2012':
            result += u'-';
            break;
        case u'\u2026':
            result += QStringLiteral("...");
            break;
        default:
            result += c;
        }
    }
    return result;
}

}  // namespace

TypedTextConfirmation::TypedTextConfirmation() : TypedTextConfirmation(Options{}) {}

TypedTextConfirmation::TypedTextConfirmation(Options options, FocusedElementProvider focusedElement,
                                             AttributeValueProvider attribute,
                                             ParameterizedAttributeValueProvider stringForRange)
    : m_options(options), m_focusedElement(std::move(focusedElement)), m_attribute(std::move(attribute)),
      m_stringForRange(std::move(stringForRange))
{
    if (!m_focusedElement) {
        m_focusedElement = &AccessibilitySelectionReader::defaultFocusedElement;
    }
    if (!m_attribute) {
        m_attribute = &AccessibilitySelectionReader::defaultAttributeValue;
    }
    if (!m_stringForRange) {
        m_stringForRange = &AccessibilitySelectionReader::defaultParameterizedAttributeValue;
    }
}

TypedTextConfirmation::Outcome TypedTextConfirmation::compare(const QString& before, const QString& typed)
{
    const QString expected = comparable(typed);
    const QString seen = comparable(before);
    if (seen.endsWith(expected)) {
        return Outcome::arrived;
    }
    return before.contains(QChar(objectReplacement)) ? Outcome::unconfirmed : Outcome::differs;
}

TypedTextConfirmation::Outcome TypedTextConfirmation::check(const QString& typed) const
{
    if (comparable(typed).isEmpty()) {
        return Outcome::unconfirmed;  // white space only: nothing to tell it by
    }
    const AccessibleElement element = m_focusedElement();
    if (!element) {
        return Outcome::unconfirmed;
    }
    const std::optional<AccessibilityValue> role = m_attribute(element, QStringLiteral("AXRole"));
    if (!role || !std::holds_alternative<QString>(*role)) {
        return Outcome::unconfirmed;
    }
    const QString roleName = std::get<QString>(*role);
    if (roleName == QLatin1String("terminal") || roleName == QLatin1String("password text")) {
        return Outcome::unconfirmed;
    }
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        const std::optional<QString> before = textBeforeCaret(element, typed.size());
        if (!before) {
            return Outcome::unconfirmed;
        }
        // An empty read is a field whose caret is not known: never taken for a difference.
        const Outcome outcome = before->isEmpty() ? Outcome::unconfirmed : compare(*before, typed);
        if (outcome == Outcome::arrived || clock.elapsed() >= m_options.settleMs) {
            return outcome;
        }
        // The application may not have handled the last keys or the paste yet.
        QThread::msleep(static_cast<unsigned long>(m_options.pollMs));
    }
}

std::optional<QString> TypedTextConfirmation::textBeforeCaret(const AccessibleElement& element, qint64 length) const
{
    const std::optional<AccessibilityValue> range = m_attribute(element, QStringLiteral("AXSelectedTextRange"));
    if (!range || !std::holds_alternative<TextRange>(*range)) {
        return std::nullopt;
    }
    const qint64 caret = std::get<TextRange>(*range).location + std::get<TextRange>(*range).length;
    if (caret < 0) {
        return QString();  // no caret yet (Firefox shows it once asked for it)
    }
    const qint64 from = std::max<qint64>(0, caret - length - margin);
    const std::optional<AccessibilityValue> text =
        m_stringForRange(element, QStringLiteral("AXStringForRange"), TextRange{from, caret - from});
    if (!text || !std::holds_alternative<QString>(*text)) {
        return std::nullopt;
    }
    return std::get<QString>(*text);
}

}  // namespace vocalith
