#pragma once

#include <QByteArray>

#include <map>
#include <mutex>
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
};

RemapLedger& ledger();
// Puts every rebound keycode back on this connection.
void restoreOnDisplay(_XDisplay* dpy);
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
