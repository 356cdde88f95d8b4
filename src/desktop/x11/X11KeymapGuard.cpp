/*
 * Makes sure that keycodes rebound for typing get their original symbols back, also when a signal
 * or an exit cuts the typing short. The ledger is shared by the whole process and guarded by its
 * lock; the restore functions write its entries to a display and then empty it. The signal guard
 * postpones termination until it is released, and settle() ends its wait early when a signal is
 * pending.
 */
#include "desktop/x11/X11KeymapGuard.h"

#include "desktop/x11/X11Display.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iterator>
#include <thread>

namespace vocalith::xtest {

namespace {

constexpr int guardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::atomic<bool> typingActive{false};
// A single place: a second signal during typing replaces the first.
std::atomic<int> pendingSignal{0};
struct sigaction previousActions[std::size(guardedSignals)];

int indexOfSignal(int sig)
{
    for (size_t i = 0; i < std::size(guardedSignals); ++i) {
        if (guardedSignals[i] == sig) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void onGuardedSignal(int sig)
{
    if (typingActive.load()) {
        pendingSignal.store(sig);
        return;
    }
    // Not typing, so the signal takes its earlier course. It is blocked while this handler runs,
    // so the raise below is delivered on return, with the earlier action already in place.
    const int i = indexOfSignal(sig);
    if (i >= 0) {
        sigaction(sig, &previousActions[i], nullptr);
    }
    raise(sig);
}

}  // namespace

RemapLedger& ledger()
{
    static RemapLedger* instance = new RemapLedger;  // never destroyed: used from atexit
    return *instance;
}

// Takes the ledger's lock, which is not recursive, so callers must have let go of it.
void restoreOnDisplay(Display* dpy)
{
    RemapLedger& l = ledger();
    std::lock_guard guard(l.lock);
    for (auto& [code, syms] : l.originals) {
        XChangeKeyboardMapping(dpy, code, l.symsPerKeycode, syms.data(), 1);
    }
    l.originals.clear();
    l.lingeringSince.reset();
    // Waits until the server has processed the changes, as a caller may close the connection next.
    XSync(dpy, False);
}

bool onlySpareKeycodesRebound()
{
    RemapLedger& l = ledger();
    std::lock_guard guard(l.lock);
    // True as well when nothing is rebound.
    return std::all_of(l.originals.begin(), l.originals.end(), [](const auto& entry) {
        return std::all_of(entry.second.begin(), entry.second.end(), [](unsigned long sym) { return sym == NoSymbol; });
    });
}

void restoreLingering(Display* dpy)
{
    RemapLedger& l = ledger();
    std::optional<std::chrono::steady_clock::time_point> since;
    QByteArray name;
    {
        std::lock_guard guard(l.lock);
        since = l.lingeringSince;
        name = l.displayName;
    }
    if (!since) {
        return;
    }
    // Slept without the lock. If the last text ended 200 ms ago, this waits the remaining 300 ms;
    // after 500 ms it returns at once.
    std::this_thread::sleep_until(*since + lingerFor);
    if (name == DisplayString(dpy)) {
        restoreOnDisplay(dpy);
        return;
    }
    X11Display display(QString::fromLocal8Bit(name));  // the last text went to another display
    if (display.isOpen()) {
        restoreOnDisplay(display.get());
    }
    std::lock_guard guard(l.lock);
    l.lingeringSince.reset();
    l.originals.clear();  // put back, or that display is gone
}

void restoreAtExit()
{
    RemapLedger& l = ledger();
    QByteArray name;
    {
        std::lock_guard guard(l.lock);
        if (l.originals.empty()) {
            return;
        }
        name = l.displayName;
    }
    X11Display display(QString::fromLocal8Bit(name));
    if (display.isOpen()) {
        restoreOnDisplay(display.get());
    }
}

// The saved actions are process-wide, so only one guard may live at a time: a second would save
// this handler as the earlier action.
SignalGuard::SignalGuard()
{
    pendingSignal = 0;
    struct sigaction action = {};
    action.sa_handler = &onGuardedSignal;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(guardedSignals); ++i) {
        sigaction(guardedSignals[i], &action, &previousActions[i]);
    }
    // Set last: a signal arriving before this follows its earlier action instead of being held.
    typingActive = true;
}

SignalGuard::~SignalGuard()
{
    release();
}

void SignalGuard::release()
{
    // The exchange lets only the first call through, so the destructor does nothing after an
    // explicit release().
    if (!typingActive.exchange(false)) {
        return;
    }
    for (size_t i = 0; i < std::size(guardedSignals); ++i) {
        sigaction(guardedSignals[i], &previousActions[i], nullptr);
    }
    if (const int sig = pendingSignal.exchange(0)) {
        raise(sig);  // now handled as the program had arranged
    }
}

bool SignalGuard::interrupted()
{
    return pendingSignal.load() != 0;
}

void settle(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!SignalGuard::interrupted() && std::chrono::steady_clock::now() < until) {
        // Sleeps in slices of at most 5 ms to notice a signal soon. A wait of 12 ms takes three
        // slices, about 15 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
    }
}

}  // namespace vocalith::xtest
