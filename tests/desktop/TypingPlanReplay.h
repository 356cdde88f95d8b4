#pragma once

#include "desktop/TypingPlan.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <variant>

namespace vocalith::test {

// What a client showed after a plan was carried out against a simulated keyboard.
struct Replay {
    QString typed;
    std::optional<TypingRefusal> refusal;
    std::string fault;  // the first rule the plan broke, with its step; empty when none
};

// Characters that must never be sent as keys nor pasted: control characters but tab and line
// feed, and the invisible bidirectional overrides and isolates.
inline bool isForbidden(char32_t c)
{
    return (c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c < 0xA0) || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// What a text field shows for a keysym, as measured on X11. Empty when the keysym is not one a
// client turns into text, or one of a forbidden character.
inline std::optional<QString> shownForKeysym(Keysym keysym)
{
    if (keysym == 0xFF0D) {
        return QStringLiteral("\n");
    }
    if (keysym == 0xFF09) {
        return QStringLiteral("\t");
    }
    char32_t scalar = 0;
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        scalar = keysym;
    } else if ((keysym & 0xFF000000) == 0x01000000 && (keysym & 0x00FFFFFF) <= 0x10FFFF) {
        scalar = keysym & 0x00FFFFFF;
    } else {
        return std::nullopt;
    }
    if (isForbidden(scalar)) {
        return std::nullopt;
    }
    return QStringView(QChar::fromUcs4(scalar)).toString();
}

// What a text field must show once `text` is typed: a CR LF pair or a lone CR is a line break,
// forbidden characters are left out.
inline QString shownForText(const QString& text)
{
    const QList<uint> scalars = text.toUcs4();
    QString shown;
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        if (c == U'\r') {
            if (i + 1 < scalars.size() && scalars[i + 1] == U'\n') {
                continue;
            }
            shown += QLatin1Char('\n');
        } else if (!isForbidden(c)) {
            shown += QStringView(QChar::fromUcs4(c));
        }
    }
    return shown;
}

// Carries out `plan` on a simulated keyboard with these facts: the direct keysyms, spare slots
// that start unbound, lendable keys that start with their keysyms. Reports what the client
// showed and the first rule broken: a key pressed that the keyboard does not have at that
// level, or on a slot not bound to its keysym, or a forbidden character typed or pasted; where rebinding needs waits, a
// slot rebound or restored while keys typed on it are not handled, or pressed before its new binding is taken; a
// clipboard changed or restored before the last paste was handled; a plan that ends with bindings or the clipboard
// changed; a refusal among other steps.
inline Replay replayTypingPlan(const TypingPlan& plan, const KeymapFacts& facts)
{
    Replay replay;
    const int slotCount = facts.spareSlots + static_cast<int>(facts.lendableKeys.size());
    const bool waits = facts.rebindingNeedsWait;
    std::map<int, Keysym> boundTo;  // slots the plan rebound
    std::set<int> unhandled;        // slots with keys the client has not handled yet
    std::set<int> untaken;          // slots whose new binding the client may not have read yet
    bool pasteUnhandled = false;
    bool pasted = false;

    auto lentAway = [&](Keysym keysym) {
        for (const auto& entry : boundTo) {
            if (entry.first >= facts.spareSlots) {
                const std::vector<Keysym>& carried =
                    facts.lendableKeys[static_cast<size_t>(entry.first - facts.spareSlots)];
                if (std::find(carried.begin(), carried.end(), keysym) != carried.end()) {
                    return true;
                }
            }
        }
        return false;
    };
    auto show = [&](Keysym keysym) {
        const std::optional<QString> shown = shownForKeysym(keysym);
        if (!shown) {
            return false;
        }
        replay.typed += *shown;
        return true;
    };

    for (size_t i = 0; i < plan.steps.size() && replay.fault.empty(); ++i) {
        const TypingStep& s = plan.steps[i];
        std::string fault;
        if (const auto* press = std::get_if<step::Press>(&s)) {
            const auto direct = facts.direct.find(press->keysym);
            if (direct == facts.direct.end() || direct->second != press->level) {
                fault = "the keyboard has no such key at that level";
            } else if (lentAway(press->keysym)) {
                fault = "the key is lent to a slot";
            } else if (!show(press->keysym)) {
                fault = "the keysym is unknown or a forbidden character's";
            }
        } else if (const auto* pressSlot = std::get_if<step::PressSlot>(&s)) {
            const auto bound = boundTo.find(pressSlot->slot);
            if (bound == boundTo.end() || bound->second != pressSlot->keysym) {
                fault = "the slot is not bound to that keysym";
            } else if (waits && untaken.count(pressSlot->slot)) {
                fault = "pressed before the client took the slot's new binding";
            } else if (!show(pressSlot->keysym)) {
                fault = "the keysym is unknown or a forbidden character's";
            }
            unhandled.insert(pressSlot->slot);
        } else if (const auto* bind = std::get_if<step::Bind>(&s)) {
            std::set<int> seen;
            for (const step::SlotBinding& binding : bind->bindings) {
                if (binding.slot < 0 || binding.slot >= slotCount) {
                    fault = "no such slot: " + std::to_string(binding.slot);
                } else if (!seen.insert(binding.slot).second) {
                    fault = "slot " + std::to_string(binding.slot) + " bound twice in one change";
                } else if (waits && unhandled.count(binding.slot)) {
                    fault = "slot " + std::to_string(binding.slot) + " rebound while keys typed on it are not handled";
                }
                boundTo[binding.slot] = binding.keysym;
                untaken.insert(binding.slot);
            }
            if (bind->bindings.empty()) {
                fault = "an empty change";
            }
        } else if (const auto* wait = std::get_if<step::Wait>(&s)) {
            untaken.clear();
            if (wait->until == step::Until::keysHandled) {
                unhandled.clear();
                pasteUnhandled = false;
            }
        } else if (std::holds_alternative<step::Restore>(s)) {
            if (waits && !unhandled.empty()) {
                fault = "bindings restored while keys typed on slots are not handled";
            } else if (pasteUnhandled) {
                fault = "clipboard restored before the paste was handled";
            }
            boundTo.clear();
            untaken.clear();
            pasted = false;
        } else if (const auto* paste = std::get_if<step::Paste>(&s)) {
            if (!facts.canPaste) {
                fault = "this back end cannot paste";
            } else if (pasteUnhandled) {
                fault = "clipboard changed before the last paste was handled";
            } else if (shownForText(paste->text) != paste->text) {
                fault = "a forbidden character pasted";
            }
            replay.typed += paste->text;
            pasteUnhandled = true;
            pasted = true;
        } else if (const auto* refuse = std::get_if<step::Refuse>(&s)) {
            if (plan.steps.size() != 1) {
                fault = "a refusal among other steps";
            }
            replay.refusal = refuse->reason;
        }
        if (!fault.empty()) {
            replay.fault = "step " + std::to_string(i) + " (" + describe(s) + "): " + fault;
        }
    }
    if (replay.fault.empty() && (!boundTo.empty() || pasted)) {
        replay.fault = "the plan ends without restoring";
    }
    return replay;
}

}  // namespace vocalith::test
