/*
 * Works out the steps that type a text on a given keyboard, and what is left of the text when
 * those steps stop early. The text is first reduced to what may be typed, then split into scalars
 * paired with keysyms, and a planner used for one text turns these into steps. It prefers existing
 * keys, then spare slots, then lent keys, then pastes, and refuses when none will do. Planning and
 * counting the rest both start from the same reduced text, so key presses and pasted scalars match
 * its characters one to one.
 */
#include "desktop/TypingPlanner.h"

#include <QList>

#include <algorithm>
#include <map>
#include <unordered_set>

namespace vocalith {

namespace {

constexpr Keysym returnKeysym = 0xFF0D;
constexpr Keysym tabKeysym = 0xFF09;
// The CR of a CR LF pair: a Unicode keysym that types nothing, so the LF alone makes the break.
constexpr Keysym pairedCarriageReturn = 0x0100000D;

// Control characters but tab and line breaks, and the invisible bidirectional controls.
bool isDropped(char32_t c)
{
    if (c < 0x20) {
        return c != U'\t' && c != U'\n' && c != U'\r';
    }
    return (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// QString::fromUcs4 would take a leading U+FEFF for a byte order mark and drop it.
void appendScalar(QString& text, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(static_cast<char16_t>(c));
    }
}

// A carriage return is not dropped but becomes a line feed, so a text holding one cannot be passed
// on as it is either.
bool changedWhenTyped(char32_t c)
{
    return c == U'\r' || isDropped(c);
}

// A keymap without spare keys lends at most this many keys; each takes its keysyms away from
// the keyboard for the text's duration.
constexpr size_t lentKeyLimit = 4;

struct Character {
    char32_t scalar;
    Keysym keysym;
};

std::vector<Character> charactersOf(const QString& text)
{
    const QList<uint> scalars = typableText(text).toUcs4();
    std::vector<Character> characters;
    characters.reserve(static_cast<size_t>(scalars.size()));
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        characters.push_back({scalars[i], keysymFor(scalars[i], i + 1 < scalars.size() ? scalars[i + 1] : 0)});
    }
    return characters;
}

// Lent keys must not carry a keysym the text types directly.
std::vector<int> lentSlots(const std::vector<Character>& characters, const KeymapFacts& facts)
{
    // If the text types "a" directly, a key carrying "a" is passed over: rebinding it would take
    // that letter away in mid-text. Keys are tried in list order, and one that carries nothing can
    // be lent.
    std::unordered_set<Keysym> typedDirectly;
    for (const Character& c : characters) {
        if (facts.direct.count(c.keysym)) {
            typedDirectly.insert(c.keysym);
        }
    }
    std::vector<int> lent;
    for (size_t k = 0; k < facts.lendableKeys.size() && lent.size() < lentKeyLimit; ++k) {
        const std::vector<Keysym>& carried = facts.lendableKeys[k];
        if (std::none_of(carried.begin(), carried.end(), [&](Keysym s) { return typedDirectly.count(s) > 0; })) {
            lent.push_back(facts.spareSlots + static_cast<int>(k));
        }
    }
    return lent;
}

// Plans one text and is then spent, since plan() moves the steps out. It keeps a reference to the
// facts, which must outlive it.
class Planner {
public:
    Planner(std::vector<Character> characters, const KeymapFacts& facts)
        : m_characters(std::move(characters)), m_facts(facts)
    {
    }

    TypingPlan plan()
    {
        const bool anyMissing = std::any_of(m_characters.begin(), m_characters.end(),
                                            [&](const Character& c) { return !isDirect(c.keysym); });
        // An empty text has nothing missing either, and gives a plan without steps.
        if (!anyMissing) {
            for (const Character& c : m_characters) {
                press(c.keysym);
            }
        } else if (m_facts.spareSlots > 0) {
            m_capacity = static_cast<size_t>(m_facts.spareSlots);
            typeWithSlots();
        } else if (m_lent = lentSlots(m_characters, m_facts); !m_lent.empty()) {
            m_capacity = m_lent.size();
            typeWithSlots();
        } else if (m_facts.canPaste) {
            typeWithPastes();
        } else {
            return TypingPlan{{step::Refuse{TypingRefusal::noFreeSlot}}};
        }
        return std::move(m_plan);
    }

private:
    bool isDirect(Keysym keysym) const { return m_facts.direct.count(keysym) > 0; }
    void add(TypingStep s) { m_plan.steps.push_back(std::move(s)); }
    // The lookup throws for a keysym no key has, so callers check isDirect first or know that
    // nothing is missing.
    void press(Keysym keysym) { add(step::Press{keysym, m_facts.direct.at(keysym)}); }
    int slotAt(size_t k) const { return m_lent.empty() ? static_cast<int>(k) : m_lent[k]; }

    void typeWithSlots()
    {
        const bool waits = m_facts.rebindingNeedsWait;
        size_t i = 0;
        while (i < m_characters.size()) {
            // The longest stretch whose missing keysyms fit on the slots together.
            std::vector<Keysym> needed;
            std::unordered_set<Keysym> neededSet;
            size_t end = i;
            for (; end < m_characters.size(); ++end) {
                const Keysym keysym = m_characters[end].keysym;
                if (isDirect(keysym) || neededSet.count(keysym)) {
                    continue;
                }
                // Direct and repeated keysyms take no room. With two slots and 中文中字 all missing
                // from the keymap, the first stretch is 中文中 and stops at 字, which would need a
                // third slot. The capacity is at least one here, so each stretch takes in at least
                // one character.
                if (needed.size() == m_capacity) {
                    break;
                }
                needed.push_back(keysym);
                neededSet.insert(keysym);
            }

            step::Bind bind;
            std::vector<int> reusable;  // bound to keysyms this stretch does not need
            bool reusableKnown = false;
            for (const Keysym keysym : needed) {
                // A keysym still bound from an earlier stretch keeps its slot. When that holds for
                // all of them, there is no rebinding and no wait.
                if (m_slotOf.count(keysym)) {
                    continue;
                }
                int slot = 0;
                if (m_fresh < m_capacity) {
                    slot = slotAt(m_fresh++);
                } else {
                    // Collected once per stretch, when the unused slots have run out. Slots bound
                    // earlier in this loop carry needed keysyms, so they are not in the list.
                    if (!reusableKnown) {
                        for (const auto& [bound, carried] : m_boundTo) {
                            if (!neededSet.count(carried)) {
                                reusable.push_back(bound);
                            }
                        }
                        reusableKnown = true;
                    }
                    // The list cannot run out: a stretch needs no more keysyms than there are
                    // slots, and those already bound hold one slot each. In the example above, 字
                    // takes slot 1 from 文 while 中 stays on slot 0.
                    slot = reusable.back();
                    reusable.pop_back();
                    // The old keysym must be forgotten before the slot is overwritten, or a later
                    // stretch would take it for bound and press a key that now types something
                    // else.
                    m_slotOf.erase(m_boundTo.at(slot));
                }
                m_boundTo[slot] = keysym;
                m_slotOf[keysym] = slot;
                bind.bindings.push_back({slot, keysym});
            }
            if (!bind.bindings.empty()) {
                // With waits, "a" on a key and 中 on a slot give: wait for keys, bind, wait for
                // bindings, press, press slot, wait for keys, restore.
                if (waits) {
                    add(step::Wait{step::Until::keysHandled});
                }
                add(std::move(bind));
                if (waits) {
                    add(step::Wait{step::Until::bindingsTaken});
                }
            }

            for (; i < end; ++i) {
                const Keysym keysym = m_characters[i].keysym;
                if (isDirect(keysym)) {
                    press(keysym);
                } else {
                    add(step::PressSlot{m_slotOf.at(keysym), keysym});
                }
            }
        }
        // Keys not handled yet would otherwise be read with the restored bindings.
        if (waits) {
            add(step::Wait{step::Until::keysHandled});
        }
        add(step::Restore{});
    }

    // The client reads the clipboard when it handles the paste chord: each paste is waited for
    // before the clipboard changes again or is restored.
    void typeWithPastes()
    {
        bool pasted = false;
        size_t i = 0;
        while (i < m_characters.size()) {
            if (isDirect(m_characters[i].keysym)) {
                press(m_characters[i++].keysym);
                continue;
            }
            // Neighbouring missing characters share one paste: a中文b becomes press, paste 中文, wait,
            // press, restore. The wait does not depend on rebindingNeedsWait, which concerns key
            // bindings only.
            QString run;
            for (; i < m_characters.size() && !isDirect(m_characters[i].keysym); ++i) {
                appendScalar(run, m_characters[i].scalar);
            }
            add(step::Paste{run});
            add(step::Wait{step::Until::keysHandled});
            pasted = true;
        }
        if (pasted) {
            add(step::Restore{});
        }
    }

    const std::vector<Character> m_characters;
    const KeymapFacts& m_facts;
    std::vector<int> m_lent;  // slot numbers of the keys lent, when there are no spare ones
    size_t m_capacity = 0;
    size_t m_fresh = 0;               // how many of the slots have been bound so far
    // This map and m_slotOf mirror each other and must change together.
    std::map<int, Keysym> m_boundTo;  // slot -> keysym it carries now
    std::unordered_map<Keysym, int> m_slotOf;
    TypingPlan m_plan;
};

}  // namespace

Keysym keysymFor(char32_t c, char32_t next)
{
    switch (c) {
    case U'\n':
        return returnKeysym;
    case U'\r':
        return next == U'\n' ? pairedCarriageReturn : returnKeysym;
    case U'\t':
        return tabKeysym;
    default:
        break;
    }
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
        return c;
    }
    // A scalar is at most 0x10FFFF, so it never overlaps the added bit: U+4E2D gives 0x01004E2D.
    return 0x01000000 | c;
}

QString typableText(const QString& text)
{
    const QList<uint> scalars = text.toUcs4();
    // The conversion has already turned unpaired surrogates into U+FFFD, so only the original
    // string can tell that there were any.
    if (text.isValidUtf16() &&
        std::none_of(scalars.begin(), scalars.end(), [](uint c) { return changedWhenTyped(c); })) {
        return text;
    }
    QString typable;
    typable.reserve(text.size());
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c == U'\r') {
            typable += QLatin1Char('\n');
            // Skipping the LF of a pair keeps it to one break: CR CR LF gives two line feeds, not
            // three.
            if (i + 1 < scalars.size() && scalars[i + 1] == U'\n') {
                ++i;
            }
        } else if (!isDropped(c)) {
            appendScalar(typable, c);
        }
    }
    return typable;
}

QString untypedRest(const QString& text, const TypingPlan& plan, size_t stepsDone)
{
    // Reducing an already reduced text changes nothing, so either form may be passed in.
    const QList<uint> typable = typableText(text).toUcs4();
    qsizetype typed = 0;
    for (size_t i = 0; i < stepsDone && i < plan.steps.size(); ++i) {
        const TypingStep& s = plan.steps[i];
        if (std::holds_alternative<step::Press>(s) || std::holds_alternative<step::PressSlot>(s)) {
            ++typed;
        } else if (const auto* paste = std::get_if<step::Paste>(&s)) {
            // Counted in scalars, not UTF-16 units, as a character beyond U+FFFF takes two units.
            // Binds, waits and restores type nothing. For a中b with 中 pasted, two steps done leave
            // "b"; a refusal leaves the whole text.
            typed += paste->text.toUcs4().size();
        }
    }
    QString rest;
    for (qsizetype i = typed; i < typable.size(); ++i) {
        appendScalar(rest, typable[i]);
    }
    return rest;
}

TypingPlan planTyping(const QString& text, const KeymapFacts& facts)
{
    return Planner(charactersOf(text), facts).plan();
}

}  // namespace vocalith
