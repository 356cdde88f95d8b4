#pragma once

#include "core/DesktopInterfaces.h"
#include "core/SystemLog.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vocalith {

// An accessible user-interface element of some application; opaque to the reader. Null
// means none.
using AccessibleElement = std::shared_ptr<void>;

// A span of text in an element, in the element's own offsets.
struct TextRange {
    qint64 location = 0;
    qint64 length = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// What an attribute can hold: text, a text range, or some other value (a number).
using AccessibilityValue = std::variant<QString, TextRange, qint64>;

// Reads the selected text of the focused field. Every platform access is a callback, so the
// decision logic runs without a desktop; the defaults use the accessibility bus (AT-SPI), trust
// it when it is enabled and look for the focus without a seed hint.
// Attributes: "AXSelectedText" (the text of the first selection), "AXSelectedTextRange" (its
// range) and the parameterized "AXStringForRange". Any failure is "no selection".
class AccessibilitySelectionReader : public FocusedSelectionReading {
public:
    using TrustCheck = std::function<bool()>;
    using FocusedElementProvider = std::function<AccessibleElement()>;
    using AttributeValueProvider =
        std::function<std::optional<AccessibilityValue>(const AccessibleElement&, const QString& attribute)>;
    using ParameterizedAttributeValueProvider = std::function<std::optional<AccessibilityValue>(
        const AccessibleElement&, const QString& attribute, const AccessibilityValue& parameter)>;

    explicit AccessibilitySelectionReader(TrustCheck isAccessibilityTrusted = {},
                                          FocusedElementProvider focusedElementProvider = {},
                                          AttributeValueProvider attributeValueProvider = {},
                                          ParameterizedAttributeValueProvider parameterizedAttributeValueProvider = {});

    std::optional<QString> readSelectedText() override;

    // The accessibility bus's answers, for any reader of the focused field.
    static AccessibleElement defaultFocusedElement();
    static std::optional<AccessibilityValue> defaultAttributeValue(const AccessibleElement& element,
                                                                   const QString& attribute);
    static std::optional<AccessibilityValue> defaultParameterizedAttributeValue(const AccessibleElement& element,
                                                                                const QString& attribute,
                                                                                const AccessibilityValue& parameter);

private:
    std::optional<QString> selectedTextAttribute(const AccessibleElement& element) const;
    std::optional<QString> selectedTextFromRange(const AccessibleElement& element) const;
    std::optional<TextRange> selectedTextRange(const AccessibleElement& element) const;
    std::optional<QString> stringAttribute(const QString& name, const AccessibleElement& element) const;

    SystemLog m_logger{QStringLiteral("SelectionDetector")};
    TrustCheck m_isAccessibilityTrusted;
    FocusedElementProvider m_focusedElementProvider;
    AttributeValueProvider m_attributeValueProvider;
    ParameterizedAttributeValueProvider m_parameterizedAttributeValueProvider;
};

}  // namespace vocalith
