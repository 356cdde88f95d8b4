#pragma once

#include <QtGlobal>

#include <optional>

namespace vocalith {

// Tells a toggle the person pressed from the ones a held key repeats. GNOME runs a custom
// shortcut's command again on every repeat of its key (after 500 ms, then every 33 ms by
// default), as sway does a binding without --no-repeat: held for three seconds, a bound key gave
// some sixty toggles. A toggle that comes within `window` of the one before it, taken or not, is
// a repeat, so a held key counts as one press however long it is held.
class ToggleRepeatFilter {
public:
    static constexpr qint64 window = 600;  // ms; more than GNOME's repeat delay

    // Whether the toggle at `nowMs` (a steady clock) is a press of its own.
    bool accept(qint64 nowMs)
    {
        const bool fresh = !m_last || nowMs - *m_last >= window;
        m_last = nowMs;
        return fresh;
    }

private:
    std::optional<qint64> m_last;
};

}  // namespace vocalith
