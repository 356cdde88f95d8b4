/*
 * Checks how the selected text of the focused element is found, and on which thread. A table of
 * fake elements drives the reader through its callbacks: trust first, then the focused element,
 * then the selected text, and the text for the selected range if the first route gives nothing
 * usable. Both the result and the log line are compared, as the line tells which route was taken.
 * The last test replaces the reader by one that records its thread and checks that the detector
 * reads elsewhere but resumes where it was called.
 */
#include "desktop/AccessibilitySelectionReader.h"
#include "LogCapture.h"
#include "desktop/AccessibilitySelectionDetector.h"

#include <QThread>

#include <qcoro/qcorotask.h>

#include <gtest/gtest.h>

#include <map>

// The cases below name only the attributes they set; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vocalith {
namespace {

using test::LogCapture;

// One focused element whose attributes are given by a table.
struct FakeField {
    bool trusted = true;
    bool hasElement = true;
    std::optional<AccessibilityValue> selectedText;
    std::optional<AccessibilityValue> selectedRange;
    // Keyed by location and length, so a lookup succeeds just for the exact range the row names.
    std::map<std::pair<qint64, qint64>, AccessibilityValue> stringsForRange;
    // Counts requests for the focused element, which lets a test show that none was made.
    int focusQueries = 0;

    // Builds a reader whose callbacks hold a pointer to this object. The field must therefore
    // outlive the reader and must not be copied or moved in the expectation that the reader
    // follows.
    AccessibilitySelectionReader reader()
    {
        return AccessibilitySelectionReader(
            [this] { return trusted; },
            [this]() -> AccessibleElement {
                ++focusQueries;
                // The number is of no interest: the handle just has to be non-null, and a null one
                // means that nothing has the focus.
                return hasElement ? std::make_shared<int>(1) : AccessibleElement{};
            },
            [this](const AccessibleElement&, const QString& name) -> std::optional<AccessibilityValue> {
                if (name == QLatin1String("AXSelectedText")) {
                    return selectedText;
                }
                if (name == QLatin1String("AXSelectedTextRange")) {
                    return selectedRange;
                }
                return std::nullopt;
            },
            [this](const AccessibleElement&, const QString& name,
                   const AccessibilityValue& parameter) -> std::optional<AccessibilityValue> {
                // A parameter of another type gets no answer, so std::get below cannot throw.
                if (name != QLatin1String("AXStringForRange") || !std::holds_alternative<TextRange>(parameter)) {
                    return std::nullopt;
                }
                const TextRange range = std::get<TextRange>(parameter);
                const auto it = stringsForRange.find({range.location, range.length});
                if (it == stringsForRange.end()) {
                    return std::nullopt;
                }
                return it->second;
            });
    }
};

// Shared by the rows where both routes come to nothing. The captured line starts with its level.
const QString noSelection = QStringLiteral("INFO Selection detection: focused element exposed no selected text");

struct ReaderCase {
    const char* name;
    FakeField field;
    std::optional<QString> expected;
    QString expectedLine;
};

TEST(AccessibilitySelectionReader, DecidesFromTheTwoRoutesInOrder)
{
    const QString word = QStringLiteral("  word ");
    // Text made of white space alone counts as no selection, but white space around a word is
    // kept: "  word " is reported with 7 characters. The count is of characters as a reader sees
    // them, so an e with a combining accent and an emoji make 2, although the QString holds four
    // UTF-16 units. A value of the wrong type is passed over like a missing one, which is why the
    // number 42 still leads to "hi" by way of the range.
    const std::vector<ReaderCase> cases = {
        {"selected text kept untrimmed",
         {.selectedText = word},
         word,
         QStringLiteral("INFO Selection detection succeeded via AXSelectedText selectedChars=7")},
        {"blank selected text and a caret",
         {.selectedText = QStringLiteral("   "), .selectedRange = TextRange{3, 0}},
         std::nullopt,
         noSelection},
        {"no attributes at all", {}, std::nullopt, noSelection},
        {"range route",
         {.selectedRange = TextRange{4, 3}, .stringsForRange = {{{4, 3}, QStringLiteral("fox")}}},
         QStringLiteral("fox"),
         QStringLiteral("INFO Selection detection succeeded via selected text range selectedChars=3")},
        {"number instead of text falls through to the range",
         {.selectedText = qint64(42),
          .selectedRange = TextRange{0, 2},
          .stringsForRange = {{{0, 2}, QStringLiteral("hi")}}},
         QStringLiteral("hi"),
         QStringLiteral("INFO Selection detection succeeded via selected text range selectedChars=2")},
        {"range attribute that is not a range",
         {.selectedRange = QStringLiteral("4-7"), .stringsForRange = {{{4, 3}, QStringLiteral("fox")}}},
         std::nullopt,
         noSelection},
        {"blank text for the range",
         {.selectedRange = TextRange{0, 2}, .stringsForRange = {{{0, 2}, QStringLiteral("\n\u00a0")}}},
         std::nullopt,
         noSelection},
        {"string for range that is not text",
         {.selectedRange = TextRange{0, 2}, .stringsForRange = {{{0, 2}, qint64(7)}}},
         std::nullopt,
         noSelection},
        {"emoji and combining mark count as characters",
         {.selectedText = QStringLiteral("e\u0301\U0001F600")},
         QStringLiteral("e\u0301\U0001F600"),
         QStringLiteral("INFO Selection detection succeeded via AXSelectedText selectedChars=2")},
        {"no focused element",
         {.hasElement = false, .selectedText = word},
         std::nullopt,
         QStringLiteral("INFO Selection detection: no focused accessibility element")},
    };
    for (const ReaderCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is const, while reader() needs an object it can change, so the row's field is
        // copied and the copy stays alive during the call.
        FakeField field = c.field;
        LogCapture log(QStringLiteral("SelectionDetector"));
        EXPECT_EQ(field.reader().readSelectedText(), c.expected);
        // Compares the complete list, so a second line would fail the row as well.
        EXPECT_EQ(log.lines(), QStringList{c.expectedLine});
    }
}

TEST(AccessibilitySelectionReader, UntrustedAsksNothingElse)
{
    // Text is on offer, so the empty result comes from the missing trust and not from an empty
    // field.
    FakeField field{.trusted = false, .selectedText = QStringLiteral("word")};
    LogCapture log(QStringLiteral("SelectionDetector"));
    EXPECT_EQ(field.reader().readSelectedText(), std::nullopt);
    // Trust is checked before the focused element is asked for.
    EXPECT_EQ(field.focusQueries, 0);
    EXPECT_EQ(log.lines(),
              QStringList{QStringLiteral("ERROR Selection detection skipped: Accessibility trust unavailable")});
}

// Stands in for the real reader and notes the thread it was called on.
class ThreadRecordingReader : public FocusedSelectionReading {
public:
    std::optional<QString> readSelectedText() override
    {
        thread = QThread::currentThread();
        return QStringLiteral("selected");
    }
    // Written on the thread that reads and looked at by the test after the task has finished, so
    // the two do not overlap.
    QThread* thread = nullptr;
};

TEST(AccessibilitySelectionDetector, ReadsOnThePoolAndResumesTheCaller)
{
    // The test keeps its own share of the reader to look at the recorded thread afterwards.
    auto reader = std::make_shared<ThreadRecordingReader>();
    AccessibilitySelectionDetector detector(reader);
    QThread* resumedOn = nullptr;
    // The coroutine uses the lambda's captures after it has been suspended, so the lambda needs a
    // name that lives until waitFor() returns; a temporary one could be gone by then.
    auto task = [&]() -> QCoro::Task<std::optional<QString>> {
        auto result = co_await detector.detectSelectedText();
        resumedOn = QThread::currentThread();
        co_return result;
    };
    // Runs an event loop on this thread until the task is done, which is what lets the coroutine
    // resume here.
    EXPECT_EQ(QCoro::waitFor(task()), QStringLiteral("selected"));
    ASSERT_NE(reader->thread, nullptr);
    // The read must not block the caller's thread, so the recorded thread has to be a different
    // one.
    EXPECT_NE(reader->thread, QThread::currentThread());
    // Code after co_await runs on the caller's thread again.
    EXPECT_EQ(resumedOn, QThread::currentThread());
}

}  // namespace
}  // namespace vocalith
