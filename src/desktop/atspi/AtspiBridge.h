#pragma once

#include "desktop/AccessibilitySelectionReader.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace vocalith {

class AccessibilityConnection;

// The accessibility bus, asked over a connection of our own that lives only as long as an
// element found on it (a press's selection check, a typer's question about the focus) and is
// then closed. Safe to call from any thread.
//
// Only plain calls are made (children, states, role, the Text interface): never a request for
// an application's own bus address or object cache, and no event listener. Those are what make
// a toolkit's accessibility bridge hook every widget's events for as long as the asking client
// stays on the bus; a dictation tool that stayed would slow every keystroke in every GTK
// application of the session, not only its own typing.
//
// Focus is found by looking for the focused object among showing objects: in the application
// the seed hint names, or without a hint in every application, the active window first. A
// Chromium or Electron application is asked for its attributes first, which is what makes it
// put its pages on the bus (screen readers do the same); its active window is then given a
// moment to do so.
class AtspiBridge {
public:
    // The process id of the application that has the keyboard focus, or none when it is not
    // known; called only when the focus has to be looked for.
    using FocusSeedHint = std::function<std::optional<long>()>;

    static AtspiBridge& shared();
    ~AtspiBridge();

    // None when there is no accessibility bus or nothing accessible has the focus.
    AccessibleElement focusedElement(const FocusSeedHint& hint = {});
    // "AXSelectedText", "AXSelectedTextRange", "AXRole" (the role's name: "terminal", "text",
    // ...), "AXToolkit" (the toolkit of the element's application: "GTK", "Qt", "Chromium",
    // "Gecko", ...), "AXApplication" (the name of the element's application: "konsole"); none for
    // anything else or on failure.
    std::optional<AccessibilityValue> attribute(const AccessibleElement& element, const QString& name);
    // "AXStringForRange" with a TextRange; none for anything else or on failure.
    std::optional<AccessibilityValue> parameterizedAttribute(const AccessibleElement& element, const QString& name,
                                                             const AccessibilityValue& parameter);

    // The processes of the applications on the accessibility bus; none when there is no bus.
    std::optional<std::vector<long>> applicationProcessIds();

    // Whether a connection of ours is open on the accessibility bus (for tests).
    bool isConnected();

private:
    AtspiBridge();
    std::shared_ptr<AccessibilityConnection> connection();

    std::mutex m_mutex;
    std::weak_ptr<AccessibilityConnection> m_connection;
};

}  // namespace vocalith
