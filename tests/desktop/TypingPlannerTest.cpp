// The typing planner without a display: which keys a text takes, how the missing characters
// are batched onto slots, where the plan waits for the client, and that every plan types
// exactly its text on a simulated keyboard.
#include "desktop/TypingPlanner.h"
#include "MixedText.h"
#include "TypingKeyboards.h"
#include "TypingPlanReplay.h"

#include <gtest/gtest.h>

#include <random>

namespace vocalith {
namespace {

using step::Until;

using test::layoutAndClipboard;
using test::ownKeymap;
using test::returnKey;
using test::tabKey;
using test::usKeyboard;
using test::usKeyboardToLend;

// Passing 0 as the next character makes '\n' come out as the Return keysym, so press('\n') is how
// the expected plans below spell a line break.
step::Press press(char32_t c)
{
    return {keysymFor(c, 0), KeyLevel::plain};
}
// The keysym is that of the character shown, 0x48 for 'H' and not 0x68; the level only tells how
// the key is reached. The replay compares both with the keymap, so a right keysym at the wrong
// level is still a fault.
step::Press shifted(char32_t c)
{
    return {keysymFor(c, 0), KeyLevel::shift};
}
// Names the keysym as well as the slot, so that the replay can compare it with what the slot is
// bound to at that moment. A slot number alone would not show a press that comes before or after
// the binding it was meant for.
step::PressSlot onSlot(int slot, char32_t c)
{
    return {slot, keysymFor(c, 0)};
}
// Lists only the slots that change: in the replay a slot left out keeps its earlier binding, which
// is how a character stays usable across batches. An empty list would make a change the replay
// reports as a fault.
step::Bind bind(std::initializer_list<std::pair<int, char32_t>> bindings)
{
    step::Bind b;
    for (const auto& [slot, c] : bindings) {
        b.bindings.push_back({slot, keysymFor(c, 0)});
    }
    return b;
}
// The stronger of the two waits: in the replay it marks slot keys and a paste as handled, and new
// bindings as taken too. It is needed before a slot is rebound, before another paste and before
// the restore.
const step::Wait handled{Until::keysHandled};
// Covers new bindings only. Keys typed on slots stay unhandled after it, so it cannot stand in for
// the other wait before a rebinding or a restore.
const step::Wait taken{Until::bindingsTaken};
const step::Restore restore;

// Reads up to the terminating zero, so a text that holds U+0000 cannot be written with it; the
// random test builds that one from a QChar.
QString utf8(const char* text)
{
    return QString::fromUtf8(text);
}

// Where the shape of a plan that rebinds matters: a wait for handled keys before every
// rebinding and before the restore, a wait for the new bindings after every rebinding (when the
// facts ask for waits), no batch larger than the slots, and every batch but the last filling
// all of them (its stretch could not have been longer).
std::string shapeProblems(const TypingPlan& plan, size_t capacity, bool waits)
{
    // Presses are counted, not bindings, because a later batch may bind fewer slots than it uses.
    // With two slots and "αβγαδ", the second batch binds only γ, but γ and α are both pressed
    // before the next one: two keysyms, so the slots count as full.
    std::set<Keysym> onSlots;  // distinct keysyms pressed on slots since the last rebinding
    bool afterBind = false;
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        const TypingStep& s = plan.steps[i];
        const std::string at = "step " + std::to_string(i) + ": ";
        if (const auto* b = std::get_if<step::Bind>(&s)) {
            if (b->bindings.size() > capacity) {
                return at + "a batch larger than the slots";
            }
            // Looks back at the batch that has just ended, so it is skipped at the first
            // rebinding. The last batch has no rebinding after it and may therefore leave slots
            // unused.
            if (afterBind && onSlots.size() != capacity) {
                return at + "the batch before did not fill the slots";
            }
            // Testing i == 0 first keeps the index from wrapping below zero, and makes a plan that
            // opens with a rebinding a problem as well: even the first one needs the wait.
            if (waits && (i == 0 || plan.steps[i - 1] != TypingStep{handled})) {
                return at + "no wait for handled keys before the rebinding";
            }
            // The wait must be the very next step. The size is compared first, so that a rebinding
            // at the end of the plan is reported and not read past.
            if (waits && (i + 1 == plan.steps.size() || plan.steps[i + 1] != TypingStep{taken})) {
                return at + "no wait for the new bindings after the rebinding";
            }
            onSlots.clear();
            afterBind = true;
        } else if (const auto* p = std::get_if<step::PressSlot>(&s)) {
            onSlots.insert(p->keysym);
        } else if (std::holds_alternative<step::Restore>(s)) {
            // Holds whether or not the facts ask for waits: once the keymap is put back, later
            // steps would find their slots unbound.
            if (i + 1 != plan.steps.size()) {
                return at + "a restore before the end";
            }
            if (waits && (i == 0 || plan.steps[i - 1] != TypingStep{handled})) {
                return at + "no wait for handled keys before the restore";
            }
        }
    }
    return {};
}

template <typename Step> size_t countOf(const TypingPlan& plan)
{
    return static_cast<size_t>(std::count_if(plan.steps.begin(), plan.steps.end(),
                                             [](const TypingStep& s) { return std::holds_alternative<Step>(s); }));
}

// Printable ASCII and Latin-1 from U+00A0 keep their own number; other scalars are added to
// 0x01000000, so U+4E2D gives 0x1004E2D. Line breaks and tab have keys of their own. A CR depends
// on what follows: alone or before another CR it is Return, but before LF it gets 0x100000D, a
// keysym the replay shows as no text, so that the pair does not become two line breaks.
TEST(TypingPlanner, KeysymForEachScalar)
{
    struct Case {
        char32_t scalar;
        char32_t next;
        Keysym keysym;
    };
    const std::vector<Case> cases = {
        {U'a', 0, 0x61},           {U'~', 0, 0x7E},           {U' ', 0, 0x20},           {U'é', 0, 0xE9},
        {U'ÿ', 0, 0xFF},           {U'\u00A0', 0, 0xA0},      {U'\n', 0, returnKey},     {U'\r', 0, returnKey},
        {U'\r', U'a', returnKey},  {U'\r', U'\r', returnKey}, {U'\r', U'\n', 0x100000D}, {U'\t', 0, tabKey},
        {U'\u007F', 0, 0x100007F}, {U'\u0100', 0, 0x1000100}, {U'€', 0, 0x10020AC},      {U'\u0301', 0, 0x1000301},
        {U'中', 0, 0x1004E2D},     {U'😀', 0, 0x101F600},      {U'\u200D', 0, 0x100200D},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(keysymFor(c.scalar, c.next), c.keysym)
            << "U+" << std::hex << static_cast<unsigned>(c.scalar) << " before U+" << static_cast<unsigned>(c.next);
    }
}

TEST(TypingPlanner, PlansForShortTexts)
{
    struct Case {
        const char* name;
        QString text;
        KeymapFacts facts;
        TypingPlan expected;
    };
    // Both accented letters are on the keymap here, at different levels. The 19 spare slots are
    // free too, so the case that uses these facts shows that a direct key is preferred and nothing
    // is rebound.
    KeymapFacts withAccents = usKeyboard(19);
    withAccents.direct[0xE9] = KeyLevel::plain;  // é
    withAccents.direct[0xC9] = KeyLevel::shift;  // É

    // Some expectations rest on rules that are easy to miss. Of an escape sequence only the ESC
    // goes: "[2J" is ordinary text and is typed. Bindings are made before the first key, even when
    // the missing character comes last, as in "café". When a key is lent while 'q' is pressed
    // directly, the slot must be one whose key does not carry 'q'. With a clipboard, neighbouring
    // missing characters share one paste, but the space between "é" and "中文" is a layout key and
    // splits them into two.
    const std::vector<Case> cases = {
        {"nothing", QString(), usKeyboard(19), {}},
        {"ASCII", utf8("hi 42"), usKeyboard(19), {{press('h'), press('i'), press(' '), press('4'), press('2')}}},
        {"Shift characters", utf8("Hi!"), usKeyboard(19), {{shifted('H'), press('i'), shifted('!')}}},
        {"Latin-1 the keymap has", utf8("é É"), withAccents, {{press(U'é'), press(' '), shifted(U'É')}}},
        {"Latin-1 the keymap lacks",
         utf8("café"),
         usKeyboard(19),
         {{handled, bind({{0, U'é'}}), taken, press('c'), press('a'), press('f'), onSlot(0, U'é'), handled, restore}}},
        {"missing characters bound once for the whole text",
         utf8("中文 ok 中"),
         usKeyboard(19),
         {{handled, bind({{0, U'中'}, {1, U'文'}}), taken, onSlot(0, U'中'), onSlot(1, U'文'), press(' '), press('o'),
           press('k'), press(' '), onSlot(0, U'中'), handled, restore}}},
        {"more distinct missing characters than slots: a batch per stretch",
         utf8("αβγαδ"),
         usKeyboard(2),
         {{handled, bind({{0, U'α'}, {1, U'β'}}), taken, onSlot(0, U'α'), onSlot(1, U'β'),
           // α stays where it is; γ takes β's slot
           handled, bind({{1, U'γ'}}), taken, onSlot(1, U'γ'), onSlot(0, U'α'),
           // neither slot is needed any more: δ takes the higher
           handled, bind({{1, U'δ'}}), taken, onSlot(1, U'δ'), handled, restore}}},
        {"CR LF is one line break", utf8("a\r\nb"), usKeyboard(19), {{press('a'), press('\n'), press('b')}}},
        {"a lone CR is a line break",
         utf8("a\rb\r"),
         usKeyboard(19),
         {{press('a'), press('\n'), press('b'), press('\n')}}},
        {"CR CR LF is two", utf8("\r\r\n"), usKeyboard(19), {{press('\n'), press('\n')}}},
        {"control characters and bidirectional controls are dropped",
         utf8("a\x1b[2J\x7f\u0085b\u202Ec\u2067\x01\n"),
         usKeyboard(19),
         {{press('a'), press('['), press('2'), shifted('J'), press('b'), press('c'), press('\n')}}},
        {"nothing but control characters: nothing typed", utf8("\x1b\x03\x7f\u009b\u202D\u2066"), ownKeymap(247), {}},
        {"a keymap of its own binds no control character",
         utf8("\u202Ex\x1b\u2069"),
         ownKeymap(247),
         {{bind({{0, 'x'}}), onSlot(0, 'x'), restore}}},
        {"control characters are not pasted",
         utf8("é\x1b\u202Eü\x08"),
         layoutAndClipboard(),
         {{step::Paste{utf8("éü")}, handled, restore}}},
        {"LF and tab", utf8("a\n\tb"), usKeyboard(19), {{press('a'), press('\n'), press('\t'), press('b')}}},
        {"no spare slot and nothing to lend",
         utf8("ok 中"),
         usKeyboard(0),
         {{step::Refuse{TypingRefusal::noFreeSlot}}}},
        {"no spare slot, but nothing missing", utf8("ok"), usKeyboard(0), {{press('o'), press('k')}}},
        {"no spare slot: a key the text does not need is lent",
         utf8("中q"),
         usKeyboardToLend(),
         {{handled, bind({{1, U'中'}}), taken, onSlot(1, U'中'), press('q'), handled, restore}}},
        {"at most four keys are lent",
         utf8("αβγδε"),
         usKeyboardToLend(),
         {{handled, bind({{0, U'α'}, {1, U'β'}, {2, U'γ'}, {3, U'δ'}}), taken, onSlot(0, U'α'), onSlot(1, U'β'),
           onSlot(2, U'γ'), onSlot(3, U'δ'), handled, bind({{3, U'ε'}}), taken, onSlot(3, U'ε'), handled, restore}}},
        {"a keymap of its own: everything on slots, no waits",
         utf8("ab\na"),
         ownKeymap(247),
         {{bind({{0, 'a'}, {1, 'b'}, {2, '\n'}}), onSlot(0, 'a'), onSlot(1, 'b'), onSlot(2, '\n'), onSlot(0, 'a'),
           restore}}},
        {"layout keys, the rest pasted",
         utf8("café 中文!"),
         layoutAndClipboard(),
         {{press('c'), press('a'), press('f'), step::Paste{utf8("é")}, handled, press(' '), step::Paste{utf8("中文")},
           handled, shifted('!'), restore}}},
        {"layout keys only: nothing pasted", utf8("ok"), layoutAndClipboard(), {{press('o'), press('k')}}},
        {"the CR of CR LF is not pasted",
         utf8("é\r\na\r\n"),
         layoutAndClipboard(),
         {{step::Paste{utf8("é")}, handled, press('\n'), press('a'), press('\n'), restore}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TypingPlan plan = planTyping(c.text, c.facts);
        EXPECT_EQ(plan, c.expected);
        // The exact comparison pins the shape of the plan; the replay also checks that the
        // expected plan obeys the keyboard's rules, so a mistake written into the table does not
        // pass unnoticed.
        const test::Replay replay = test::replayTypingPlan(plan, c.facts);
        EXPECT_EQ(replay.fault, "");
        // A refused plan types nothing, so its text has nothing to be compared with.
        if (!plan.refusal()) {
            EXPECT_EQ(replay.typed, test::shownForText(c.text));
        }
    }
}

// Cut anywhere, a plan has typed a prefix of its text and untypedRest is the rest: put on the
// clipboard after a stop, nothing is doubled or lost.
TEST(TypingPlanner, WhatAStoppedPlanTypedAndItsRestMakeTheText)
{
    const std::vector<std::pair<const char*, KeymapFacts>> keyboards = {
        {"X11, two spare keycodes", usKeyboard(2)},
        {"keymap of its own", ownKeymap(247)},
        {"layout keys and the clipboard", layoutAndClipboard()},
    };
    // These mix what makes the rest hard to find: characters that take slots or a paste, a CR LF
    // pair, dropped control characters and a lone CR at the very end.
    const std::vector<QString> texts = {
        utf8("ab中c"),
        utf8("Grüße,\r\n中文 \x1b[31m red\u202E txet\r"),
        test::tortureText(),
    };
    for (const auto& [name, facts] : keyboards) {
        for (const QString& text : texts) {
            SCOPED_TRACE(std::string(name) + ", text " + text.left(20).toStdString());
            const TypingPlan plan = planTyping(text, facts);
            // Runs from 0, where everything is still untyped, through the full step count, where
            // the rest must be empty.
            for (size_t done = 0; done <= plan.steps.size(); ++done) {
                TypingPlan cut;
                cut.steps.assign(plan.steps.begin(), plan.steps.begin() + static_cast<std::ptrdiff_t>(done));
                // The fault is left unread on purpose: a plan cut after a rebinding or a paste
                // ends without its restore, which the replay reports. That check comes after the
                // last step, so the typed text is complete all the same.
                const QString typed = test::replayTypingPlan(cut, facts).typed;
                ASSERT_EQ(typed + untypedRest(text, plan, done), test::shownForText(text)) << "after " << done;
            }
        }
    }
    // The plan is a, line break, b. After one step "a" is typed; the rest skips the ESC and has
    // the CR LF already turned into a single LF, so it is the text as a field would show it and
    // not a plain tail of the input.
    EXPECT_EQ(untypedRest(utf8("a\x1b\r\nb"), planTyping(utf8("a\x1b\r\nb"), usKeyboard(19)), 1), utf8("\nb"));
}

TEST(TypingPlanner, RefusalSaysWhy)
{
    const TypingPlan plan = planTyping(utf8("中"), usKeyboard(0));
    // Asserted, not just expected, because the next statement dereferences the pointer.
    ASSERT_NE(plan.refusal(), nullptr);
    EXPECT_EQ(description(plan.refusal()->reason),
              QStringLiteral("no keycode is free for characters missing from the keymap"));
    // Having no slot is not a reason to refuse by itself; a character must be missing as well.
    EXPECT_EQ(planTyping(utf8("a"), usKeyboard(0)).refusal(), nullptr);
}

TEST(TypingPlanner, TortureTextInBatchesWithWaitsAroundEveryRebinding)
{
    // The capacity is the number of slots one batch may use, and the batch counts belong to this
    // one text. With a single slot, a new batch is due whenever the next missing character differs
    // from the one before, hence 72; with 247 slots all the characters fit in one.
    struct Case {
        const char* name;
        KeymapFacts facts;
        size_t capacity;
        size_t batches;
    };
    const std::vector<Case> cases = {
        {"Xvfb's 19 spare keycodes", usKeyboard(19), 19, 4},
        {"one spare keycode", usKeyboard(1), 1, 72},
        {"four lent keys", usKeyboardToLend(), 4, 17},
        {"XWayland's limit", ownKeymap(247), 247, 1},
    };
    const QString text = test::tortureText();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TypingPlan plan = planTyping(text, c.facts);
        // Checks each batch by itself; the count after it pins how many there are. For the keymap
        // of its own the facts ask for no waits, so only batch sizes and the place of the restore
        // are checked.
        EXPECT_EQ(shapeProblems(plan, c.capacity, c.facts.rebindingNeedsWait), "") << plan;
        EXPECT_EQ(countOf<step::Bind>(plan), c.batches);
        const test::Replay replay = test::replayTypingPlan(plan, c.facts);
        EXPECT_EQ(replay.fault, "");
        EXPECT_EQ(replay.typed, test::shownForText(text));
    }
    // No slot at all: refused, or pasted where the back end can.
    EXPECT_EQ(planTyping(text, usKeyboard(0)), (TypingPlan{{step::Refuse{TypingRefusal::noFreeSlot}}}));
    const test::Replay pasted = test::replayTypingPlan(planTyping(text, layoutAndClipboard()), layoutAndClipboard());
    EXPECT_EQ(pasted.fault, "");
    EXPECT_EQ(pasted.typed, test::shownForText(text));
}

TEST(TypingPlanner, TheReplayCatchesWhatAPlanMustNotDo)
{
    // Two spare slots, numbered 0 and 1, make slot 2 the first that does not exist. This keyboard
    // also lacks é and cannot paste, which several of the cases below rely on.
    const KeymapFacts facts = usKeyboard(2);
    // Apart from the rule it is named for, a longer plan here keeps its waits and its restore in
    // place, so that a fault comes from that rule. Only the presence of a fault is checked, not
    // its wording.
    const std::vector<std::pair<const char*, TypingPlan>> cases = {
        {"a key the keyboard lacks", {{press(U'é')}}},
        {"the wrong level", {{press('A')}}},
        {"a slot not bound", {{onSlot(0, U'é')}}},
        {"a slot bound to another keysym", {{handled, bind({{0, U'é'}}), taken, onSlot(0, U'ü'), handled, restore}}},
        {"pressed before the binding is taken", {{handled, bind({{0, U'é'}}), onSlot(0, U'é'), handled, restore}}},
        {"rebound before its keys are handled",
         {{handled, bind({{0, U'é'}}), taken, onSlot(0, U'é'), bind({{0, U'ü'}}), taken, onSlot(0, U'ü'), handled,
           restore}}},
        {"restored before its keys are handled", {{handled, bind({{0, U'é'}}), taken, onSlot(0, U'é'), restore}}},
        {"never restored", {{handled, bind({{0, U'é'}}), taken, onSlot(0, U'é'), handled}}},
        {"no such slot", {{handled, bind({{2, U'é'}}), taken, onSlot(2, U'é'), handled, restore}}},
        {"a paste this back end cannot do", {{step::Paste{utf8("é")}, handled, restore}}},
        {"a refusal after typing", {{press('a'), step::Refuse{}}}},
    };
    for (const auto& [name, plan] : cases) {
        SCOPED_TRACE(name);
        EXPECT_NE(test::replayTypingPlan(plan, facts).fault, "");
    }
    // These need facts that allow pasting. On the keyboard above, the first paste would already be
    // a fault, and the order of the waits would never be tested.
    const std::vector<std::pair<const char*, TypingPlan>> pasteCases = {
        {"a second paste before the first is handled",
         {{step::Paste{utf8("é")}, step::Paste{utf8("ü")}, handled, restore}}},
        {"the clipboard restored before the paste is handled", {{step::Paste{utf8("é")}, restore}}},
    };
    for (const auto& [name, plan] : pasteCases) {
        SCOPED_TRACE(name);
        EXPECT_NE(test::replayTypingPlan(plan, layoutAndClipboard()).fault, "");
    }
}

// Random texts over a mixed alphabet on every kind of keyboard: each plan types exactly its
// text, breaks no rule, and refuses only when characters are missing and nothing can carry them.
TEST(TypingPlanner, EveryPlanTypesExactlyItsText)
{
    // A piece may be several scalars, such as a letter with a combining accent, an emoji sequence
    // or CR LF, and neighbours can combine further: a CR piece followed by an LF piece must also
    // count as one line break. The space is listed twice, which doubles its share.
    static const QStringList pieces = {
        utf8("a"),        utf8("z"),      utf8("Q"),       utf8("7"),    utf8(" "),         utf8(" "),
        utf8("!"),        utf8("\""),     utf8("\\"),      utf8("~"),    utf8("é"),         utf8("ß"),
        utf8("Ø"),        utf8("ÿ"),      utf8("e\u0301"), utf8("Ж"),    utf8("Ω"),         utf8("א"),
        utf8("ب"),        utf8("中"),     utf8("語"),      utf8("한"),   utf8("😀"),         utf8("👍🏽"),
        utf8("👩\u200D💻"), utf8("€"),      utf8("—"),       utf8("\n"),   utf8("\r\n"),      utf8("\r"),
        utf8("\t"),       utf8("\u00A0"), utf8("\x1b"),    utf8("\x7f"), QString(QChar(0)), utf8("\u0085"),
        utf8("\u202E"),   utf8("\u2066"),
    };
    struct Keyboard {
        const char* name;
        KeymapFacts facts;
    };
    const std::vector<Keyboard> keyboards = {
        {"X11, Xvfb's 19 spare keycodes", usKeyboard(19)},
        {"X11, one spare keycode", usKeyboard(1)},
        {"X11, three spare keycodes", usKeyboard(3)},
        {"X11, keys to lend", usKeyboardToLend()},
        {"X11, nothing free", usKeyboard(0)},
        {"keymap of its own, XWayland's limit", ownKeymap(247)},
        {"keymap of its own, two slots", ownKeymap(2)},
        {"layout keys and the clipboard", layoutAndClipboard()},
    };
    // The seed is fixed and the numbers are reduced with %, because the output of mt19937 is set
    // by the standard while that of the library's distributions is not. A failing text therefore
    // comes back on the next run.
    std::mt19937 generator(20261216);
    int refused = 0;
    for (int n = 0; n < 3000; ++n) {
        QString text;
        // Counts pieces, from 0 to 39, so the empty text is among those tried.
        const unsigned length = generator() % 40;
        for (unsigned i = 0; i < length; ++i) {
            text += pieces.at(static_cast<qsizetype>(generator() % static_cast<unsigned>(pieces.size())));
        }
        for (const Keyboard& keyboard : keyboards) {
            const TypingPlan plan = planTyping(text, keyboard.facts);
            const test::Replay replay = test::replayTypingPlan(plan, keyboard.facts);
            ASSERT_EQ(replay.fault, "") << keyboard.name << ", text " << text.toStdString() << plan;
            if (plan.refusal()) {
                ++refused;
                // Starts from the text as shown, because dropped control characters are no reason
                // to refuse. It holds no CR any more either, so passing 0 as the next character
                // below is right for every scalar.
                const QList<uint> scalars = test::shownForText(text).toUcs4();
                bool missing = false;
                for (const uint scalar : scalars) {
                    missing = missing || !keyboard.facts.direct.count(keysymFor(scalar, 0));
                }
                // Fails if the planner gives up while a spare slot or the clipboard could carry
                // the text, or when the keymap has every character.
                ASSERT_TRUE(keyboard.facts.spareSlots == 0 && !keyboard.facts.canPaste && missing)
                    << keyboard.name << ", text " << text.toStdString();
                continue;
            }
            ASSERT_EQ(replay.typed, test::shownForText(text)) << keyboard.name << plan;
        }
    }
    // Without at least one refusal the checks in that branch would never have run, and the test
    // would pass without having tested them.
    EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace vocalith
