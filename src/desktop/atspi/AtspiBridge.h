#pragma once

#include "desktop/AccessibilitySelectionReader.h"

#include <functional>
#include <memory>
#include <optional>

namespace vocalith {

// The accessibility bus, reached through libatspi on a thread of its own: libatspi is not
// thread-safe, so every call from any thread is run there and waited for (with a limit).
// libatspi attaches its direct connection to each application to GLib's default main context,
// whatever context it is given; no other thread may run that context (a GUI thread whose Qt
// event loop uses GLib takes the replies this thread waits for, which then waits out its
// timeout): the application's event loop goes without GLib (QT_NO_GLIB).
// Focus is tracked from the bus's focus events and, when unknown or stale, found by looking
// for the focused object (showing objects only): in the application the seed hint names, or
// without a hint in every application, the active window first.
class AtspiBridge {
public:
    // The process id of the application that has the keyboard focus, or none when it is not
    // known; called on the bridge's thread, only when the focus has to be looked for.
    using FocusSeedHint = std::function<std::optional<long>()>;

    static AtspiBridge& shared();
    ~AtspiBridge();

    // None when there is no accessibility bus or nothing accessible has the focus.
    AccessibleElement focusedElement(const FocusSeedHint& hint = {});
    // "AXSelectedText", "AXSelectedTextRange", "AXRole" (the role's name: "terminal", "text",
    // ...); none for anything else or on failure.
    std::optional<AccessibilityValue> attribute(const AccessibleElement& element, const QString& name);
    // "AXStringForRange" with a TextRange; none for anything else or on failure.
    std::optional<AccessibilityValue> parameterizedAttribute(const AccessibleElement& element, const QString& name,
                                                             const AccessibilityValue& parameter);

private:
    AtspiBridge();
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace vocalith
