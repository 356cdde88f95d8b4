/*
 * Types a text by sending keysyms to a RemoteDesktopSession and pasting what the active layout
 * cannot give. type() makes sure the session is granted, reads the layout, turns it into facts for
 * the planner, reshapes the plan with pasteTheRest() and hands its steps one by one to a
 * StepRunner. A step reports failure as a non-empty string, which ends the loop; the clipboard is
 * then restored and the text that did not arrive is worked out from the count of arrived steps.
 * The same layout map serves twice: its keys tell the planner what can be typed, its values are
 * what is sent.
 */
#include "desktop/portal/PortalTyper.h"

#include "core/SystemLog.h"
#include "desktop/ChordPaste.h"
#include "desktop/DesktopErrors.h"
#include "desktop/TypingPlanner.h"
#include "desktop/portal/RemoteDesktopSession.h"
#include "desktop/x11/X11ActiveLayout.h"

#include <QList>

#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace vocalith {

namespace {

constexpr Keysym shiftKeysym = 0xFFE1;    // Shift_L
constexpr Keysym controlKeysym = 0xFFE3;  // Control_L
constexpr Keysym vKeysym = 0x0076;
constexpr Keysym returnKeysym = 0xFF0D;
constexpr Keysym tabKeysym = 0xFF09;

using InsertError = TextInsertionServiceError;

// The character a directly typed keysym stands for (the inverse of keysymFor).
QString characterOf(Keysym keysym)
{
    if (keysym == returnKeysym) {
        return QStringLiteral("\n");
    }
    if (keysym == tabKeysym) {
        return QStringLiteral("\t");
    }
    // Unicode keysyms are the code point plus 0x01000000, Latin-1 ones the code point itself:
    // 0x010020AC gives U+20AC and 0x41 gives "A".
    const char32_t scalar = keysym >= 0x01000000 ? keysym - 0x01000000 : keysym;
    return QString::fromUcs4(&scalar, 1);
}

// The active layout as xkbcommon compiles it from the XKB defaults (XKB_DEFAULT_LAYOUT and the
// rest), for a session without XWayland: the first layout, levels one to four.
std::optional<std::unordered_set<Keysym>> defaultLayoutKeysyms()
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!context) {
        return std::nullopt;
    }
    xkb_keymap* keymap = xkb_keymap_new_from_names(context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!keymap) {
        xkb_context_unref(context);
        return std::nullopt;
    }
    std::unordered_set<Keysym> keysyms;
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
        // A keycode without this layout has zero levels, so the inner loop passes over it.
        const xkb_level_index_t levels = std::min<xkb_level_index_t>(4, xkb_keymap_num_levels_for_key(keymap, code, 0));
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, 0, level, &syms);
            for (int i = 0; i < count; ++i) {
                keysyms.insert(syms[i]);
            }
        }
    }
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    return keysyms;
}

void pause(int microseconds)
{
    if (microseconds > 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
    }
}

// Carries out one step; a failure comes back as its description.
class StepRunner {
public:
    // Keeps references to the session, the layout map and the options, so all three must outlive
    // the runner; in type() they do.
    StepRunner(RemoteDesktopSession& session, PasteClipboard* clipboard,
               const std::unordered_map<Keysym, Keysym>& layout, const PortalTyper::Options& options)
        : m_session(session), m_layout(layout), m_options(options),
          m_paste(clipboard, {options.clipboardSaveMs, options.clipboardCopyMs, options.pasteTimeoutMs,
                              options.pasteSettleMs, options.pasteShownMs})
    {
    }

    QString operator()(const step::Press& s)
    {
        // The plan names the keysym derived from the character; the map gives the one the layout
        // has for it. A keysym missing from the map goes out as planned.
        const auto found = m_layout.find(s.keysym);
        return strike(found != m_layout.end() ? found->second : s.keysym);
    }

    // factsOf() tells the planner there are no spare slots, so this and the next step turn an
    // unexpected plan into a failure instead of a lost character.
    QString operator()(const step::PressSlot&) { return QStringLiteral("the portal keyboard has no spare keys"); }
    QString operator()(const step::Bind&) { return QStringLiteral("the portal keyboard has no spare keys"); }

    QString operator()(const step::Paste& s)
    {
        // Asked before the clipboard is touched: a chord sent to a window nothing identifies may
        // insert a control character (Ctrl+V in a terminal).
        const PasteTarget target = m_options.pasteTarget ? m_options.pasteTarget() : PasteTarget::application;
        if (target == PasteTarget::unknown) {
            return QStringLiteral("the focused window could not be identified, so no paste chord was sent");
        }
        // The chord is passed as a callback, so ChordPaste decides when it is struck. The target
        // is captured by value, which keeps the answer obtained above for this whole paste.
        return m_paste.offer(s.text, [this, target] { return chord(target == PasteTarget::terminal); });
    }

    QString operator()(const step::Wait&) { return m_paste.waitTaken(); }

    QString operator()(const step::Restore&)
    {
        m_paste.restore();
        return {};
    }

    QString operator()(const step::Refuse& s) { return description(s.reason); }

    // Whether the portal took the press of the last key pressed: its character has arrived even
    // when its release then failed.
    bool lastPressTaken() const { return m_lastPressTaken; }

    // Strikes Shift because it inserts no character, then waits even when the strike failed. A
    // failure here stops type() before the first step, with nothing counted as arrived.
    QString warmUp()
    {
        QString failure = strike(shiftKeysym);
        pause(m_options.warmUpMs * 1000);
        return failure;
    }

    // Puts the person's clipboard back as it was: every format it held, or empty when it was.
    void restoreClipboard() { m_paste.restore(); }

private:
    QString key(Keysym keysym, bool pressed)
    {
        const Result<void> sent = m_session.keysym(keysym, pressed);
        // Only presses update the flag, so the release that follows in strike() cannot hide that
        // the press was taken.
        if (pressed) {
            m_lastPressTaken = sent.ok();
        }
        return sent ? QString() : sent.error().message;
    }

    // A release is sent only after a press that succeeded. The pause comes after failures too and
    // is counted in microseconds: the default 1000 adds one millisecond per key.
    QString strike(Keysym keysym)
    {
        QString failure = key(keysym, true);
        if (failure.isEmpty()) {
            failure = key(keysym, false);
        }
        pause(m_options.keyPaceMicroseconds);
        return failure;
    }

    // Ctrl+V, or Ctrl+Shift+V for a terminal.
    QString chord(bool terminal)
    {
        QString failure = key(controlKeysym, true);
        if (failure.isEmpty() && terminal) {
            failure = key(shiftKeysym, true);
        }
        if (failure.isEmpty()) {
            failure = strike(vKeysym);
        }
        // The modifiers are let go even when an earlier key failed, since one left down would
        // alter whatever the person types next. Shift goes before Control, the reverse of the
        // presses, and the first failure is the one reported.
        if (terminal) {
            const QString released = key(shiftKeysym, false);
            failure = failure.isEmpty() ? released : failure;
        }
        const QString released = key(controlKeysym, false);
        return failure.isEmpty() ? released : failure;
    }

    RemoteDesktopSession& m_session;
    const std::unordered_map<Keysym, Keysym>& m_layout;
    const PortalTyper::Options& m_options;
    ChordPaste m_paste;
    bool m_lastPressTaken = false;
};

}  // namespace

// The text ends up in the error's remedy when type() finds the session not granted. Refused, not
// asked and ended share one answer, as each needs the person to allow typing; granted gives an
// empty string.
QString PortalTyper::remedyFor(RemoteDesktopSession::State state)
{
    switch (state) {
    case RemoteDesktopSession::State::absent:
        return QStringLiteral("Typing needs the desktop's remote desktop portal: install xdg-desktop-portal with "
                              "its GNOME or KDE back end (xdg-desktop-portal-gnome, xdg-desktop-portal-kde), log "
                              "out and in again.");
    case RemoteDesktopSession::State::refused:
    case RemoteDesktopSession::State::notAsked:
    case RemoteDesktopSession::State::ended:
        return QStringLiteral("Typing was not allowed. To allow it, open Vocalith's window, choose \u201CAllow "
                              "Vocalith to type\u201D and allow remote interaction in the desktop's dialog.");
    case RemoteDesktopSession::State::asking:
        return QStringLiteral("The desktop is still asking whether Vocalith may type: answer its dialog.");
    case RemoteDesktopSession::State::granted:
        break;
    }
    return {};
}

namespace {

// The keysym the planner asks for a character (its Latin-1 or Unicode keysym) and the one the
// layout carries for it (EuroSign for U+20AC, Cyrillic_a for U+0430, ...): the compositor finds
// a key only for the latter.
std::unordered_map<Keysym, Keysym> layoutKeysymsFor(const std::unordered_set<Keysym>& keysyms)
{
    std::unordered_map<Keysym, Keysym> sendAs;
    // Two passes, and emplace() does not overwrite: a keysym the layout really has stays mapped to
    // itself, whatever the second pass derives.
    for (const Keysym keysym : keysyms) {
        sendAs.emplace(keysym, keysym);
    }
    for (const Keysym keysym : keysyms) {
        const char32_t scalar = xkb_keysym_to_utf32(keysym);
        // Keysyms without a character give 0, and Return, Tab and Delete give control characters.
        // They are left out here and stay reachable through their own keysym from the first pass.
        if (scalar >= 0x20 && scalar != 0x7F) {
            // With EuroSign (0x20AC) in the layout the scalar is U+20AC, so the planner's
            // 0x010020AC is added and is sent as 0x20AC. When two keysyms give the same character,
            // the first one visited is kept.
            sendAs.emplace(keysymFor(scalar, 0), keysym);  // a keysym of its own comes first
        }
    }
    return sendAs;
}

// XWayland's keyboard is tried first; no display name, or a failed read, falls back to the XKB
// defaults. None comes back only when both sources fail.
std::optional<std::unordered_map<Keysym, Keysym>> activeLayout(const QString& x11Display)
{
    std::optional<std::unordered_set<Keysym>> keysyms;
    if (!x11Display.isEmpty()) {
        keysyms = activeLayoutKeysyms(x11Display);
    }
    if (!keysyms) {
        keysyms = defaultLayoutKeysyms();
    }
    if (!keysyms) {
        return std::nullopt;
    }
    return layoutKeysymsFor(*keysyms);
}

KeymapFacts factsOf(const std::unordered_map<Keysym, Keysym>& layout)
{
    KeymapFacts facts;
    for (const auto& [planned, sent] : layout) {
        facts.direct[planned] = KeyLevel::plain;  // the compositor adds the level's modifiers itself
    }
    facts.spareSlots = 0;
    facts.rebindingNeedsWait = false;
    // Assumed here for layoutFacts(); type() replaces it with whether a clipboard was really
    // found.
    facts.canPaste = true;
    return facts;
}

}  // namespace

std::optional<KeymapFacts> PortalTyper::layoutFacts(const QString& x11Display)
{
    const std::optional<std::unordered_map<Keysym, Keysym>> layout = activeLayout(x11Display);
    return layout ? std::optional(factsOf(*layout)) : std::nullopt;
}

// Lists only the characters the layout lacks. The actual paste may hold more, since pasteTheRest()
// also moves typable characters that follow the first missing one.
QString PortalTyper::pastedCharacters(const QString& text, const KeymapFacts& facts)
{
    QString pasted;
    std::unordered_set<char32_t> seen;
    const QList<uint> scalars = text.toUcs4();
    for (qsizetype i = 0; i < scalars.size(); ++i) {
        const char32_t c = scalars[i];
        const Keysym keysym = keysymFor(c, i + 1 < scalars.size() ? scalars[i + 1] : 0);
        // A character enters `seen` only once it is found missing from the layout, and the set
        // keeps repeats out: "a€€b" on a layout without the euro sign gives "€". A carriage return
        // is not reported.
        if (!facts.direct.count(keysym) && seen.insert(c).second && c != U'\r') {
            pasted += QString::fromUcs4(&c, 1);
        }
    }
    return pasted;
}

// Everything up to the first Paste is copied; from there on pasted and pressed characters are
// joined into one string and the other steps are dropped. Press a, Paste "€", Wait, Restore, Press
// b becomes Press a, Paste "€b", Wait, Restore. A plan without a Paste comes back unchanged.
TypingPlan PortalTyper::pasteTheRest(const TypingPlan& plan)
{
    TypingPlan result;
    QString rest;
    bool pasting = false;
    for (const TypingStep& s : plan.steps) {
        if (const auto* paste = std::get_if<step::Paste>(&s)) {
            pasting = true;
            rest += paste->text;
        } else if (const auto* press = std::get_if<step::Press>(&s); press && pasting) {
            rest += characterOf(press->keysym);
        } else if (!pasting) {
            result.steps.push_back(s);
        }
    }
    if (pasting) {
        result.steps.push_back(step::Paste{rest});
        result.steps.push_back(step::Wait{step::Until::keysHandled});
        result.steps.push_back(step::Restore{});
    }
    return result;
}

Result<void> PortalTyper::type(const QString& text, const Options& options, QString* rest)
{
    if (text.isEmpty()) {
        return {};
    }
    static std::mutex serial;  // one text at a time: two would interleave their keys and pastes
    std::lock_guard serialGuard(serial);

    RemoteDesktopSession& session = options.session ? *options.session : RemoteDesktopSession::shared();
    // Clears the mark an unanswered key of an earlier text left, which would make keysym() turn
    // down each key of this one. It is done under the serial lock, so it cannot clear the mark
    // while another call here is still typing.
    session.newText();
    // A session that was refused or not yet asked for is not reopened, so typing does not bring a
    // dialog back after a no. The state is read again below because reopen() may have changed it.
    if (const RemoteDesktopSession::State state = session.status().state;
        state == RemoteDesktopSession::State::ended || state == RemoteDesktopSession::State::absent) {
        session.reopen(options.reopenTimeoutMs);
    }
    const RemoteDesktopSession::Status status = session.status();
    // This and the other returns ahead of the first key leave `rest` untouched; it is written only
    // once steps have begun.
    if (status.state != RemoteDesktopSession::State::granted) {
        Error error =
            makeError(InsertError::typingNotAllowed,
                      QStringLiteral("typing through the RemoteDesktop portal: %1%2")
                          .arg(describe(status.state),
                               status.detail.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(status.detail)));
        error.remedy = remedyFor(status.state);
        return error;
    }
    const std::optional<std::unordered_map<Keysym, Keysym>> layout = activeLayout(options.x11Display);
    if (!layout) {
        return makeError(InsertError::eventSourceUnavailable, QStringLiteral("cannot read the active layout"));
    }
    std::optional<KeymapFacts> facts = factsOf(*layout);
    PasteClipboard* clipboard = ChordPaste::sessionClipboard(options.waylandDisplay, options.x11Display);
    // Must be set before planning: the planner may choose Paste steps only if there is a clipboard
    // to serve them.
    facts->canPaste = clipboard != nullptr;
    const TypingPlan plan = pasteTheRest(planTyping(text, *facts));
    if (const step::Refuse* refusal = plan.refusal()) {
        return makeError(InsertError::eventCreationFailed,
                         QStringLiteral("%1: the layout lacks characters of the text and there is no clipboard "
                                        "to paste them from")
                             .arg(description(refusal->reason)));
    }

    StepRunner run(session, clipboard, *layout, options);
    QString failure = run.warmUp();
    // The steps whose characters have arrived; a paste counts once the application took it.
    size_t arrived = 0;
    // `arrived` is the length of the plan's finished prefix. For Press a, Press b, Paste, Wait,
    // Restore, a failure in Wait leaves it at 2, so `rest` begins with the pasted text. If b's
    // press was taken and its release failed, it is 2 as well, and b is not given back.
    for (size_t i = 0; i < plan.steps.size() && failure.isEmpty(); ++i) {
        const TypingStep& s = plan.steps[i];
        failure = std::visit(run, s);
        const bool pressed = std::holds_alternative<step::Press>(s);
        if (pressed && (failure.isEmpty() || run.lastPressTaken())) {
            arrived = i + 1;
        } else if (failure.isEmpty() && std::holds_alternative<step::Wait>(s)) {
            arrived = i + 1;
        }
    }
    // When the plan ran through its own Restore step, this is a second call.
    run.restoreClipboard();  // also when the plan stopped before its restore
    if (!failure.isEmpty()) {
        if (rest) {
            *rest = untypedRest(text, plan, arrived);
        }
        return makeError(InsertError::eventCreationFailed, failure);
    }
    return {};
}

}  // namespace vocalith
