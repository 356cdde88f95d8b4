/*
 * Turns the steps of a typing plan into readable text, and finds the refusal in a plan that holds
 * one. Streaming a plan describes it, which in turn describes its steps one by one by visiting
 * each variant, with one helper naming the keysyms. The plan is only read here, never changed or
 * carried out.
 */
#include "desktop/TypingPlan.h"

#include <cstdio>
#include <ostream>

namespace vocalith {

namespace {

// Gathers the call operators of several lambdas into one visitor for std::visit. A step type added
// to the variant without a lambda that takes it stops the build.
template <class... F> struct Overloaded : F... {
    using F::operator()...;
};
template <class... F> Overloaded(F...) -> Overloaded<F...>;

std::string utf8(char32_t scalar)
{
    return QString::fromUcs4(&scalar, 1).toStdString();
}

// `a`, `U+4E2D 中`, `Return`: the character where it shows, the number where it may not.
std::string nameOf(Keysym keysym)
{
    switch (keysym) {
    case 0xFF0D:
        return "Return";
    case 0xFF09:
        return "Tab";
    case 0x20:
        return "space";
    default:
        break;
    }
    // In these two ranges a keysym equals its Latin-1 code point. The no-break space 0xA0 is left
    // out, as it would not show, and comes out as a hexadecimal number below.
    if ((keysym > 0x20 && keysym <= 0x7E) || (keysym > 0xA0 && keysym <= 0xFF)) {
        return utf8(keysym);
    }
    char number[16];
    if ((keysym & 0xFF000000) != 0x01000000) {
        std::snprintf(number, sizeof number, "0x%X", keysym);
        return number;
    }
    // 0x01004E2D gives "U+4E2D" and the character; 0x0100000D gives "U+000D" alone, since a
    // control character is not printable.
    const char32_t scalar = keysym & 0x00FFFFFF;
    std::snprintf(number, sizeof number, "U+%04X", static_cast<unsigned>(scalar));
    const bool shows = QChar::isPrint(scalar) && !QChar::isSpace(scalar);
    return shows ? std::string(number) + ' ' + utf8(scalar) : std::string(number);
}

}  // namespace

QString description(TypingRefusal refusal)
{
    switch (refusal) {
    case TypingRefusal::noFreeSlot:
        break;
    }
    return QStringLiteral("no keycode is free for characters missing from the keymap");
}

const step::Refuse* TypingPlan::refusal() const
{
    // Only the first step is looked at, because a refusing plan has no other. The pointer leads
    // into this plan's steps and is valid only as long as they are.
    return steps.empty() ? nullptr : std::get_if<step::Refuse>(&steps.front());
}

std::string describe(const TypingStep& s)
{
    return std::visit(Overloaded{
                          [](const step::Press& p) {
                              return "press " + nameOf(p.keysym) + (p.level == KeyLevel::shift ? " +shift" : "");
                          },
                          [](const step::PressSlot& p) {
                              return "press slot " + std::to_string(p.slot) + " (" + nameOf(p.keysym) + ")";
                          },
                          [](const step::Bind& b) {
                              std::string text = "bind";
                              for (const step::SlotBinding& binding : b.bindings) {
                                  text += ' ' + std::to_string(binding.slot) + '=' + nameOf(binding.keysym);
                              }
                              return text;
                          },
                          [](const step::Wait& w) {
                              return std::string(w.until == step::Until::keysHandled ? "wait: keys handled"
                                                                                     : "wait: bindings taken");
                          },
                          [](const step::Restore&) { return std::string("restore"); },
                          [](const step::Paste& p) { return "paste \"" + p.text.toStdString() + '"'; },
                          [](const step::Refuse& r) { return "refuse: " + description(r.reason).toStdString(); },
                      },
                      s);
}

std::string describe(const TypingPlan& plan)
{
    std::string text = plan.steps.empty() ? "(no steps)" : "";
    for (size_t i = 0; i < plan.steps.size(); ++i) {
        // The line break comes before each step, so the description of a plan with steps begins
        // with an empty line.
        text += '\n' + std::to_string(i) + ": " + describe(plan.steps[i]);
    }
    return text;
}

std::ostream& operator<<(std::ostream& out, const TypingPlan& plan)
{
    return out << describe(plan);
}

}  // namespace vocalith
