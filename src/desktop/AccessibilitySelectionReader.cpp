/*
 * Finds the selected text of the focused element by two routes in order: the selected-text
 * attribute, then the selected range followed by a query for the string in that range. The trust
 * check comes first and the focus lookup second, and a failure of either ends the read. Platform
 * access goes through callbacks settled at construction, with defaults that ask the accessibility
 * bus. Both routes treat whitespace-only text as no selection, and the log gets character counts,
 * not the text itself.
 */
#include "desktop/AccessibilitySelectionReader.h"

#include "desktop/atspi/AccessibilityBus.h"
#include "desktop/atspi/AtspiBridge.h"

#include <QTextBoundaryFinder>

namespace vocalith {

namespace {

const QString selectedTextName = QStringLiteral("AXSelectedText");
const QString selectedTextRangeName = QStringLiteral("AXSelectedTextRange");
const QString stringForRangeName = QStringLiteral("AXStringForRange");

// Characters as the user counts them (grapheme clusters), for the log lines.
qint64 characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qint64 count = 0;
    // The finder starts at 0 and each later boundary closes one cluster: "ab" stops at 1 and 2 and
    // counts 2, while an "e" with a combining accent is two QChars but counts 1. Empty text gives
    // -1 at once.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

// The trimmed copy serves the test alone; a selection such as " word " is returned with its
// spaces.
bool isBlank(const QString& text)
{
    return text.trimmed().isEmpty();
}

}  // namespace

AccessibilitySelectionReader::AccessibilitySelectionReader(
    TrustCheck isAccessibilityTrusted, FocusedElementProvider focusedElementProvider,
    AttributeValueProvider attributeValueProvider,
    ParameterizedAttributeValueProvider parameterizedAttributeValueProvider)
    : m_isAccessibilityTrusted(std::move(isAccessibilityTrusted)),
      m_focusedElementProvider(std::move(focusedElementProvider)),
      m_attributeValueProvider(std::move(attributeValueProvider)),
      m_parameterizedAttributeValueProvider(std::move(parameterizedAttributeValueProvider))
{
    // Calling an empty std::function throws std::bad_function_call, so each callback left out is
    // replaced here and the methods below call them unchecked.
    if (!m_isAccessibilityTrusted) {
        m_isAccessibilityTrusted = [] { return accessibilityBusStatus().enabled; };
    }
    if (!m_focusedElementProvider) {
        m_focusedElementProvider = &AccessibilitySelectionReader::defaultFocusedElement;
    }
    if (!m_attributeValueProvider) {
        m_attributeValueProvider = &AccessibilitySelectionReader::defaultAttributeValue;
    }
    if (!m_parameterizedAttributeValueProvider) {
        m_parameterizedAttributeValueProvider = &AccessibilitySelectionReader::defaultParameterizedAttributeValue;
    }
}

AccessibleElement AccessibilitySelectionReader::defaultFocusedElement()
{
    return AtspiBridge::shared().focusedElement();
}

std::optional<AccessibilityValue> AccessibilitySelectionReader::defaultAttributeValue(const AccessibleElement& element,
                                                                                      const QString& attribute)
{
    return AtspiBridge::shared().attribute(element, attribute);
}

std::optional<AccessibilityValue> AccessibilitySelectionReader::defaultParameterizedAttributeValue(
    const AccessibleElement& element, const QString& attribute, const AccessibilityValue& parameter)
{
    return AtspiBridge::shared().parameterizedAttribute(element, attribute, parameter);
}

std::optional<QString> AccessibilitySelectionReader::readSelectedText()
{
    // Asked anew on each read, so a bus enabled after construction is noticed.
    if (!m_isAccessibilityTrusted()) {
        m_logger.error(u"Selection detection skipped: Accessibility trust unavailable");
        return std::nullopt;
    }
    const AccessibleElement element = m_focusedElementProvider();
    if (!element) {
        m_logger.info(u"Selection detection: no focused accessibility element");
        return std::nullopt;
    }
    if (std::optional<QString> text = selectedTextAttribute(element)) {
        m_logger.info(u"Selection detection succeeded via AXSelectedText selectedChars=%1",
                      {pub(characterCount(*text))});
        return text;
    }
    // Reached also when the first route gave only whitespace, not just when the attribute was
    // absent.
    if (std::optional<QString> text = selectedTextFromRange(element)) {
        m_logger.info(u"Selection detection succeeded via selected text range selectedChars=%1",
                      {pub(characterCount(*text))});
        return text;
    }
    m_logger.info(u"Selection detection: focused element exposed no selected text");
    return std::nullopt;
}

std::optional<QString> AccessibilitySelectionReader::stringAttribute(const QString& name,
                                                                     const AccessibleElement& element) const
{
    const std::optional<AccessibilityValue> value = m_attributeValueProvider(element, name);
    // The variant may hold a range or a number instead; testing the alternative first keeps
    // std::get from throwing std::bad_variant_access.
    if (value && std::holds_alternative<QString>(*value)) {
        return std::get<QString>(*value);
    }
    return std::nullopt;
}

std::optional<QString> AccessibilitySelectionReader::selectedTextAttribute(const AccessibleElement& element) const
{
    std::optional<QString> text = stringAttribute(selectedTextName, element);
    if (!text || isBlank(*text)) {
        return std::nullopt;
    }
    return text;
}

std::optional<TextRange> AccessibilitySelectionReader::selectedTextRange(const AccessibleElement& element) const
{
    const std::optional<AccessibilityValue> value = m_attributeValueProvider(element, selectedTextRangeName);
    if (value && std::holds_alternative<TextRange>(*value)) {
        return std::get<TextRange>(*value);
    }
    return std::nullopt;
}

std::optional<QString> AccessibilitySelectionReader::selectedTextFromRange(const AccessibleElement& element) const
{
    const std::optional<TextRange> range = selectedTextRange(element);
    // Location 0 is valid, but a length of 0 selects nothing: {0, 1} goes on to the query, while
    // {5, 0} and {-1, 4} stop here.
    if (!range || range->length < 1 || range->location < 0) {
        return std::nullopt;
    }
    // The range goes back to the same element unchanged, because its offsets are that element's
    // own.
    const std::optional<AccessibilityValue> value =
        m_parameterizedAttributeValueProvider(element, stringForRangeName, AccessibilityValue(*range));
    if (!value || !std::holds_alternative<QString>(*value)) {
        return std::nullopt;
    }
    const QString& text = std::get<QString>(*value);
    if (isBlank(text)) {
        return std::nullopt;
    }
    return text;
}

}  // namespace vocalith
