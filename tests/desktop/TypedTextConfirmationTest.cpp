/*
 * Tests the verdict on typed text in two ways. The table calls compare() directly with the text
 * before the caret and the text typed. The later tests call check() on a FakeField, whose
 * callbacks answer for the focused element, its attributes and its text. The field counts the
 * reads of its text and keeps the last range asked for, so the tests can tell how often and where
 * it was read.
 */
#include "desktop/TypedTextConfirmation.h"

#include <gtest/gtest.h>

namespace vocalith {
namespace {

using Outcome = TypedTextConfirmation::Outcome;

// The name becomes part of the test's name, so it must be unique in the table and free of spaces
// and punctuation.
struct Comparison {
    const char* name;
    QString before;  // the field's text up to the caret
    QString typed;
    Outcome expected;
};

class Compare : public ::testing::TestWithParam<Comparison> {};

TEST_P(Compare, ReadsTheTextBeforeTheCaret)
{
    EXPECT_EQ(TypedTextConfirmation::compare(GetParam().before, GetParam().typed), GetParam().expected);
}

// Differences an editor may introduce still count as arrived: line breaks with indentation, curly
// quotes, dashes, a capital letter, a decomposed accent. Damage to the characters does not:
// U+1F44D cut to 16 bits is U+F44D, and the UTF-8 bytes C3 A9 of é read as Latin-1 are two
// characters. The typed text must also end at the caret, so "hello world and more" differs
// although it contains "hello world". U+FFFC hides what it stands for, which allows neither
// verdict.
INSTANTIATE_TEST_SUITE_P(
    Fields, Compare,
    ::testing::Values(
        Comparison{"Whole", QStringLiteral("Dear Ana, caf\u00E9 \U0001F44D\U0001F3FD"),
                   QStringLiteral("caf\u00E9 \U0001F44D\U0001F3FD"), Outcome::arrived},
        Comparison{"WrappedAndIndented", QStringLiteral("one two\n    three"), QStringLiteral("one two three"),
                   Outcome::arrived},
        // Firefox pads every character beyond U+FFFF with a U+FEFF on the accessibility bus.
        Comparison{"PaddedByFirefox", QStringLiteral("x \U0001F44D\uFEFF\U0001F3FD\uFEFF"),
                   QStringLiteral("\U0001F44D\U0001F3FD"), Outcome::arrived},
        Comparison{"Autocorrected", QStringLiteral("\u201CSo\u201D \u2013 it\u2019s done\u2026"),
                   QStringLiteral("\"so\" - it's done..."), Outcome::arrived},
        Comparison{"OtherNormalForm", QStringLiteral("cafe\u0301"), QStringLiteral("caf\u00E9"), Outcome::arrived},
        // Chromium on Wayland cut every key beyond U+FFFF to 16 bits and dropped the joiner.
        Comparison{"CutTo16Bits", QStringLiteral("\uF44D\uF3FD \uF468\uF469"),
                   QStringLiteral("\U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469"), Outcome::differs},
        // A paste read as Latin-1 by the application.
        Comparison{"Mojibake", QStringLiteral("Caf\u00C3\u00A9"), QStringLiteral("Caf\u00E9"), Outcome::differs},
        Comparison{"LastKeysMissing", QStringLiteral("hello wor"), QStringLiteral("hello world"), Outcome::differs},
        Comparison{"TypedSomewhereElse", QStringLiteral("hello world and more"), QStringLiteral("hello world"),
                   Outcome::differs},
        Comparison{"AnEmbeddedObjectMayStandForAnyOfIt", QStringLiteral("nice \uFFFC"),
                   QStringLiteral("nice \U0001F44D"), Outcome::unconfirmed}),
    [](const auto& info) { return std::string(info.param.name); });

// A field as the accessibility bus shows it.
struct FakeField {
    explicit FakeField(QString shown, QString roleName = QStringLiteral("text"))
        : text(std::move(shown)), role(std::move(roleName))
    {
    }

    QString text;
    QString role;
    int readsBeforeComplete = 0;  // reads that see the text without its last character
    // Mutable, like the range below, because the callbacks change it from the const
    // confirmation(). Asking for the role or the caret does not count as a read.
    mutable int reads = 0;
    mutable std::optional<TextRange> asked;

    TypedTextConfirmation confirmation(bool focused = true) const
    {
        // The callbacks hold a pointer to this field, so it must outlive the object returned. An
        // empty element stands for no focus; the int behind a focused one is never looked at.
        return TypedTextConfirmation(
            {200, 5}, [focused] { return focused ? std::make_shared<int>(1) : AccessibleElement(); },
            [this](const AccessibleElement&, const QString& name) -> std::optional<AccessibilityValue> {
                if (name == QLatin1String("AXRole")) {
                    return role;
                }
                if (name == QLatin1String("AXSelectedTextRange")) {
                    // The caret sits at the end of the text as shown at that moment, with nothing
                    // selected.
                    return TextRange{current().size(), 0};
                }
                return std::nullopt;
            },
            [this](const AccessibleElement&, const QString&,
                   const AccessibilityValue& range) -> std::optional<AccessibilityValue> {
                ++reads;
                asked = std::get<TextRange>(range);
                return current().mid(asked->location, asked->length);
            });
    }

    // With readsBeforeComplete at 3, a caret asked for after two reads is still one character
    // short. The third read is served from the whole text, but its range ends before the last
    // character; the fourth shows it all.
    QString current() const { return reads < readsBeforeComplete ? text.chopped(1) : text; }
};

TEST(TypedTextConfirmation, WaitsForAFieldThatShowsTheLastKeysLate)
{
    // 216 characters stand before the 19 typed ones, so a read of the whole field would start at 0
    // and fail the location check below.
    FakeField field{QStringLiteral("The field had this before. ").repeated(8) + QStringLiteral("Then the text typed")};
    field.readsBeforeComplete = 3;
    EXPECT_EQ(field.confirmation().check(QStringLiteral("Then the text typed")), Outcome::arrived);
    EXPECT_EQ(field.reads, 4);
    // Only the end of the field is read, not what it held before.
    EXPECT_GT(field.asked->location, 0);
}

TEST(TypedTextConfirmation, AFieldThatNeverShowsTheTextDiffers)
{
    FakeField field{QStringLiteral("hello wor")};
    EXPECT_EQ(field.confirmation().check(QStringLiteral("hello world")), Outcome::differs);
    // A mismatch must be read again before it is reported, since the last keys may show late.
    EXPECT_GT(field.reads, 1);
}

TEST(TypedTextConfirmation, WhatCannotBeReadOrComparedIsUnconfirmed)
{
    FakeField terminal{QStringLiteral("$ ls"), QStringLiteral("terminal")};
    // The text shown does not match, yet the verdict is not "differs": the role alone rules out a
    // comparison.
    EXPECT_EQ(terminal.confirmation().check(QStringLiteral("other")), Outcome::unconfirmed);
    FakeField password{QStringLiteral("\u2022\u2022\u2022"), QStringLiteral("password text")};
    EXPECT_EQ(password.confirmation().check(QStringLiteral("abc")), Outcome::unconfirmed);
    EXPECT_EQ(password.reads, 0);  // a password field's text is never read
    FakeField unfocused{QStringLiteral("abc")};
    // The text would match here, so only the missing focus can make it unconfirmed.
    EXPECT_EQ(unfocused.confirmation(false).check(QStringLiteral("abc")), Outcome::unconfirmed);
    FakeField field{QStringLiteral("text")};
    // Typed text of nothing but white space cannot be confirmed, even in a focused field that can
    // be read.
    EXPECT_EQ(field.confirmation().check(QStringLiteral(" \n")), Outcome::unconfirmed);
}

}  // namespace
}  // namespace vocalith
