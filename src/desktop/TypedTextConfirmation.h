#pragma once

#include "desktop/AccessibilitySelectionReader.h"

#include <QString>

namespace vocalith {

// Whether a text typed into the focused field is there, read back over the accessibility bus
// where the application exposes its text (GTK, Qt, Chromium, Firefox, LibreOffice): the field's
// text before the caret must hold it. A key an application drops or reads as another character
// is otherwise reported as typed.
class TypedTextConfirmation {
public:
    enum class Outcome { arrived, differs, unconfirmed };

    using FocusedElementProvider = AccessibilitySelectionReader::FocusedElementProvider;
    using AttributeValueProvider = AccessibilitySelectionReader::AttributeValueProvider;
    using ParameterizedAttributeValueProvider = AccessibilitySelectionReader::ParameterizedAttributeValueProvider;

    struct Options {
        // How long an application that has not shown the whole text yet is given, in all.
        int settleMs = 800;
        int pollMs = 40;
    };

    // The defaults read the accessibility bus.
    TypedTextConfirmation();
    explicit TypedTextConfirmation(Options options, FocusedElementProvider focusedElement = {},
                                   AttributeValueProvider attribute = {},
                                   ParameterizedAttributeValueProvider stringForRange = {});

    // `typed` as typableText made it. Unconfirmed where the field's text cannot be read, or
    // cannot be compared: no focused text field, a terminal (its text is the screen), a
    // password field, an embedded object in the text.
    Outcome check(const QString& typed) const;

    // Whether `before` (the field's text up to the caret) ends with `typed`, white space aside
    // (editors indent and wrap) and in the same Unicode normal form; unconfirmed when it holds
    // an embedded object (U+FFFC), which may stand for any of it.
    static Outcome compare(const QString& before, const QString& typed);

private:
    // The field's text up to its caret, from `length` (in UTF-16 units, at least as many as
    // characters: some toolkits count offsets in them) and a margin before it; empty while the
    // caret is not known, none when the text cannot be read.
    std::optional<QString> textBeforeCaret(const AccessibleElement& element, qint64 length) const;

    Options m_options;
    FocusedElementProvider m_focusedElement;
    AttributeValueProvider m_attribute;
    ParameterizedAttributeValueProvider m_stringForRange;
};

}  // namespace vocalith
