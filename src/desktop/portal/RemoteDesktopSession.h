#pragma once

#include "core/Result.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace vocalith {

// A keyboard-only session of the desktop's RemoteDesktop portal
// (org.freedesktop.portal.RemoteDesktop), kept for the application's life on a bus connection
// and a thread of its own: the compositor ends a session with the connection that made it.
// Starting it asks the person's consent in a dialog of the desktop's, so it starts only when
// asked to (at start-up, from the configuration window), never when a text is typed. Where the
// portal can remember the consent (version 2 and later) the restore token is kept in a file
// only we can read, and the dialog comes once.
class RemoteDesktopSession {
public:
    enum class State {
        absent,    // no RemoteDesktop portal on the session bus
        notAsked,  // consent not asked yet in this run
        asking,    // the dialog is up
        granted,   // keys can be sent
        refused,   // the person said no, or the portal failed
        ended,     // the session was closed (from the desktop's indicator, or the portal went away)
    };

    struct Status {
        State state = State::notAsked;
        int portalVersion = 0;  // 0: unknown or absent
        QString detail;         // why refused or ended; the portal's own words where it gave some
    };

    // The process's session, on the current session bus.
    static RemoteDesktopSession& shared();
    ~RemoteDesktopSession();

    // Whether the portal offers RemoteDesktop; its version. Asks the bus each time.
    static Status probe();

    Status status() const;
    // Asks the person's consent when no session is running or being asked for; returns at once.
    void start();
    // Makes a session again after the last one ended or the portal was missing (a restarted
    // portal, a session the desktop closed), and waits up to `timeoutMs` for the answer; the
    // state then. A refusal stands: the person is not asked again at every text.
    State reopen(int timeoutMs);
    // Waits until the session is no longer being asked for; the state then.
    State waitWhileAsking(int timeoutMs) const;
    // Calls `listener` (on the session's thread) after every change of state.
    void setListener(std::function<void(const Status&)> listener);

    // Presses or releases the key of `keysym` on the active layout (the compositor adds the
    // level's modifiers). Blocks until the portal has taken it, for at most a few seconds. Once
    // a key went unanswered, the portal counts as hung until the next text: presses fail at
    // once, and releases of the keys still down go without waiting, so that no key stays down
    // when the portal wakes up.
    Result<void> keysym(std::uint32_t keysym, bool pressed);
    // A new text begins: a portal that hung during the last one gets one more chance.
    void newText();
    // Ends the session (tests; the application's session ends with the process).
    void close();

    // Where the restore token is kept.
    static QString restoreTokenPath();

private:
    RemoteDesktopSession();
    struct Impl;
    std::unique_ptr<Impl> d;
};

QString describe(RemoteDesktopSession::State state);

}  // namespace vocalith
