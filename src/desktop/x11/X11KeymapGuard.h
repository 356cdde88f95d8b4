#pragma once

#include <QByteArray>

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

struct _XDisplay;

namespace vocalith::xtest {

// The original symbols of every keycode the typer rebound and has not restored yet. Kept outside
// the typing call so that an exit can still put them back.
struct RemapLedger {
    std::mutex lock;
    QByteArray displayName;
    int symsPerKeycode = 0;
    std::map<int, std::vector<unsigned long>> originals;  // keycode -> its KeySyms
    // Set when the last text left its spare keycodes bound because the application it went to
    // does not say when it has read its keys: they are put back before the next text (once
    // `lingerFor` has passed since) or at exit.
    std::optional<std::chrono::steady_clock::time_point> lingeringSince;
};

// How long the bindings of a text stay after it for an application that does not answer pings:
// such an application (xterm and other plain X clients) translates a key with the keymap it
// holds when it reads the key, which may be well after it was sent.
constexpr std::chrono::milliseconds lingerFor{500};

RemapLedger& ledger();
// Puts every rebound keycode back on this connection.
void restoreOnDisplay(_XDisplay* dpy);
// Whether every rebound keycode was a spare one (no symbol before): leaving those bound changes
// no key of the person's layout.
bool onlySpareKeycodesRebound();
// Puts back the bindings a text left lingering, waiting out the rest of `lingerFor` first.
void restoreLingering(_XDisplay* dpy);
// For std::atexit: when a typing call was cut short without restoring (another thread ended the
// process), a fresh connection puts the keymap back.
void restoreAtExit();

// While it lives, a terminating signal (SIGINT, SIGTERM, SIGHUP, SIGQUIT) is held back so that the
// typer can restore the keymap first; at its end the signal is raised again as the program had
// arranged.
class SignalGuard {
public:
    SignalGuard();
    ~SignalGuard();
    SignalGuard(const SignalGuard&) = delete;
    SignalGuard& operator=(const SignalGuard&) = delete;

    void release();
    static bool interrupted();
};

// Waits `ms`, returning early when a terminating signal arrived.
void settle(int ms);

}  // namespace vocalith::xtest
