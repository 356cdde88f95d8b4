#pragma once

#include "core/DesktopInterfaces.h"
#include "core/Result.h"

#include <QList>
#include <QString>

#include <memory>

namespace vocalith {

// Types Unicode text into the focused window through XTest, carrying out the plan the typing
// planner makes from the keymap: characters the keymap has are typed on their own keys, the
// others on spare keycodes bound a batch at a time. Before each remap the focused application
// is pinged so that no key it still has to handle changes meaning (a fixed pause when it does
// not answer). The keymap is always restored, also when a signal ends the process mid-text; for an
// application that does not answer, spare keycodes stay bound until the next text or the exit.
// Modifiers the user holds when typing starts are released and locks cleared for the text's
// duration; a modifier still or newly held pauses typing before the next key until it is up,
// or stops it after a while.
class XTestTyper {
public:
    struct Options {
        QString displayName;             // empty: $DISPLAY
        int settleMs = 20;               // pause around each remap when the application does not answer pings
        int spareKeycodeLimit = -1;      // testing: use at most this many spare keycodes
        int modifierPatienceMs = 10000;  // longest pause for held modifier keys before typing stops
    };

    // The X connection for a text expected soon, opened (and XTEST asked for) ahead of it; null
    // when the display cannot be opened. Typing with it saves that time; it is closed when the
    // text has been typed with it, or when it is dropped unused.
    static std::unique_ptr<TypingPreparation> prepare(const Options& options);

    // When typing stops because a modifier stayed down, `rest` (when given) receives the part of
    // the text not typed, as it would have been typed; it is left alone on other failures, where
    // what arrived is unknown. `prepared` (optional) comes from prepare with the same options;
    // everything else (keymap, focus, held modifiers) is read when typing starts.
    static Result<void> type(const QString& text, const Options& options, QString* rest = nullptr,
                             TypingPreparation* prepared = nullptr);
    static Result<void> type(const QString& text) { return type(text, Options{}); }

    // Whether an X display with XTEST is reachable; `reason` says why not.
    static bool isAvailable(const QString& displayName = {}, QString* reason = nullptr);
};

}  // namespace vocalith
