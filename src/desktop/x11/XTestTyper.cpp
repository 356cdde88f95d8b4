#include "desktop/x11/XTestTyper.h"

#include "core/SystemLog.h"
#include "desktop/DesktopErrors.h"
#include "desktop/x11/X11Display.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <vector>

#include <poll.h>

namespace vocalith {

namespace {

using InsertError = TextInsertionServiceError;

// ---- Keymap bookkeeping shared with the exit and signal paths ----------------------------

// The original symbols of every keycode we rebound and have not restored yet. Kept outside
// the typing call so that an exit can still put them back.
struct RemapLedger {
    std::mutex lock;
    QByteArray displayName;
    int symsPerKeycode = 0;
    std::map<int, std::vector<KeySym>> originals;
};

RemapLedger& ledger()
{
    static RemapLedger* instance = new RemapLedger;  // never destroyed: used from atexit
    return *instance;
}

void restoreOnDisplay(Display* dpy)
{
    RemapLedger& l = ledger();
    std::lock_guard guard(l.lock);
    for (auto& [code, syms] : l.originals) {
        XChangeKeyboardMapping(dpy, code, l.symsPerKeycode, syms.data(), 1);
    }
    l.originals.clear();
    XSync(dpy, False);
}

// Runs at exit when a typing call was cut short without restoring (another thread ended
// the process): a fresh connection puts the keymap back.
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

// ---- Signals: a terminating signal during typing restores the keymap first ---------------

constexpr int guardedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
std::atomic<bool> typingActive{false};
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
    const int i = indexOfSignal(sig);
    if (i >= 0) {
        sigaction(sig, &previousActions[i], nullptr);
    }
    raise(sig);
}

class SignalGuard {
public:
    SignalGuard()
    {
        pendingSignal = 0;
        struct sigaction action = {};
        action.sa_handler = &onGuardedSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < std::size(guardedSignals); ++i) {
            sigaction(guardedSignals[i], &action, &previousActions[i]);
        }
        typingActive = true;
    }
    ~SignalGuard() { release(); }

    void release()
    {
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

    static bool interrupted() { return pendingSignal.load() != 0; }
};

// ---- Text to keysyms ----------------------------------------------------------------------

std::vector<char32_t> scalarsOf(const QString& text)
{
    std::vector<char32_t> scalars;
    scalars.reserve(static_cast<size_t>(text.size()));
    for (const char32_t c : text.toUcs4()) {
        scalars.push_back(c);
    }
    return scalars;
}

KeySym keysymFor(char32_t c, char32_t next)
{
    switch (c) {
    case U'\n':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    case U'\r':
        // A CR LF pair makes one line break: the CR's pair carries a keysym that types nothing.
        return next == U'\n' ? KeySym(0x0100000D) : KeySym(XK_Return);
    default:
        break;
    }
    if ((c >= 0x20 && c <= 0x7E) || (c >= 0xA0 && c <= 0xFF)) {
        return c;
    }
    return 0x01000000 | c;
}

struct Stroke {
    KeyCode code = 0;
    bool shift = false;
};

struct Keymap {
    int minCode = 0;
    int maxCode = 0;
    int symsPerKeycode = 0;
    std::vector<KeySym> syms;

    KeySym at(int code, int index) const
    {
        return syms[static_cast<size_t>((code - minCode) * symsPerKeycode + index)];
    }
    std::vector<KeySym> symsOf(int code) const
    {
        const auto begin = syms.begin() + (code - minCode) * symsPerKeycode;
        return {begin, begin + symsPerKeycode};
    }
    bool isUnbound(int code) const
    {
        for (int i = 0; i < symsPerKeycode; ++i) {
            if (at(code, i) != NoSymbol) {
                return false;
            }
        }
        return true;
    }
};

bool readKeymap(Display* dpy, Keymap& map)
{
    XDisplayKeycodes(dpy, &map.minCode, &map.maxCode);
    KeySym* syms =
        XGetKeyboardMapping(dpy, static_cast<KeyCode>(map.minCode), map.maxCode - map.minCode + 1, &map.symsPerKeycode);
    if (!syms) {
        return false;
    }
    map.syms.assign(syms, syms + (map.maxCode - map.minCode + 1) * map.symsPerKeycode);
    XFree(syms);
    return map.symsPerKeycode > 0;
}

std::set<int> modifierKeycodes(Display* dpy)
{
    std::set<int> codes;
    XModifierKeymap* mods = XGetModifierMapping(dpy);
    if (!mods) {
        return codes;
    }
    for (int i = 0; i < 8 * mods->max_keypermod; ++i) {
        if (mods->modifiermap[i] != 0) {
            codes.insert(mods->modifiermap[i]);
        }
    }
    XFreeModifiermap(mods);
    return codes;
}

// Keys the user holds and locked Caps Lock or a second layout group would change what the
// strokes produce: release the held modifiers and clear the locks for the text's duration.
class KeyboardStateNeutralizer {
public:
    KeyboardStateNeutralizer(Display* dpy, const std::set<int>& modifiers) : m_dpy(dpy)
    {
        char keys[32] = {};
        XQueryKeymap(dpy, keys);
        for (const int code : modifiers) {
            if (keys[code / 8] & (1 << (code % 8))) {
                XTestFakeKeyEvent(dpy, static_cast<unsigned>(code), False, CurrentTime);
            }
        }
        int opcode = 0, event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (!XkbQueryExtension(dpy, &opcode, &event, &error, &major, &minor)) {
            return;
        }
        XkbStateRec state = {};
        if (XkbGetState(dpy, XkbUseCoreKbd, &state) != Success) {
            return;
        }
        m_lockedMods = state.locked_mods;
        m_lockedGroup = state.locked_group;
        m_haveXkb = true;
        if (m_lockedMods) {
            XkbLockModifiers(dpy, XkbUseCoreKbd, m_lockedMods, 0);
        }
        if (m_lockedGroup) {
            XkbLockGroup(dpy, XkbUseCoreKbd, 0);
        }
    }

    void restore()
    {
        if (!m_haveXkb) {
            return;
        }
        if (m_lockedMods) {
            XkbLockModifiers(m_dpy, XkbUseCoreKbd, m_lockedMods, m_lockedMods);
        }
        if (m_lockedGroup) {
            XkbLockGroup(m_dpy, XkbUseCoreKbd, m_lockedGroup);
        }
        m_haveXkb = false;
    }

private:
    Display* m_dpy;
    unsigned m_lockedMods = 0;
    unsigned m_lockedGroup = 0;
    bool m_haveXkb = false;
};

// Waits `ms`, returning early when a terminating signal arrived.
void settle(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!SignalGuard::interrupted() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
    }
}

// Waits until the focused application has handled every key sent so far. Applications
// translate a key with the keymap they hold when they handle it, so a keycode must not be
// rebound while keys typed on it are still queued. The wait is a _NET_WM_PING, which Qt and
// GTK answer in order with their keys even without a window manager; an application that
// does not answer gets a fixed pause instead.
class ClientBarrier {
public:
    ClientBarrier(Display* dpy, X11Display& display, int fallbackMs)
        : m_dpy(dpy), m_display(display), m_fallbackMs(fallbackMs)
    {
        m_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        m_ping = XInternAtom(dpy, "_NET_WM_PING", False);
        Window window = None;
        int revert = 0;
        XGetInputFocus(dpy, &window, &revert);
        const Window root = DefaultRootWindow(dpy);
        for (int depth = 0; window != None && window != PointerRoot && window != root && depth < 32; ++depth) {
            Atom* protocols = nullptr;
            int count = 0;
            if (XGetWMProtocols(dpy, window, &protocols, &count)) {
                const bool answers = std::find(protocols, protocols + count, m_ping) != protocols + count;
                XFree(protocols);
                if (answers) {
                    m_target = window;
                    break;
                }
            }
            window = display.parentOf(window);
        }
        X11Display::takeLastError();  // a window that went away meanwhile: no target
        if (m_target != None) {
            // Answers go to the root, under one of these masks depending on the toolkit.
            XSelectInput(dpy, root, StructureNotifyMask | SubstructureNotifyMask);
        }
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        log.debug(u"Focused application answers pings: %1", {pub(m_target != None ? "yes" : "no")});
    }

    bool answers() const { return m_target != None; }

    void waitForClient()
    {
        if (m_target == None) {
            m_display.sync();
            settle(m_fallbackMs);
            return;
        }
        XEvent ping = {};
        ping.xclient.type = ClientMessage;
        ping.xclient.window = m_target;
        ping.xclient.message_type = m_protocols;
        ping.xclient.format = 32;
        ping.xclient.data.l[0] = static_cast<long>(m_ping);
        ping.xclient.data.l[1] = ++m_stamp;
        ping.xclient.data.l[2] = static_cast<long>(m_target);
        XSendEvent(m_dpy, m_target, False, NoEventMask, &ping);
        XFlush(m_dpy);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (!m_display.isBroken() && !SignalGuard::interrupted() && std::chrono::steady_clock::now() < deadline) {
            while (XPending(m_dpy) > 0) {
                XEvent event;
                XNextEvent(m_dpy, &event);
                if (event.type == ClientMessage && event.xclient.message_type == m_protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == m_ping && event.xclient.data.l[1] == m_stamp) {
                    return;
                }
            }
            pollfd fd{ConnectionNumber(m_dpy), POLLIN, 0};
            ::poll(&fd, 1, 20);
        }
        if (!m_display.isBroken() && !SignalGuard::interrupted()) {
            static const SystemLog log(QStringLiteral("TextInsertionService"));
            log.info(u"The focused application does not answer pings; pausing around keymap changes instead");
            m_target = None;  // it does not answer (busy or gone): pause from now on
            settle(m_fallbackMs);
        }
    }

private:
    Display* m_dpy;
    X11Display& m_display;
    int m_fallbackMs;
    Atom m_protocols = None;
    Atom m_ping = None;
    Window m_target = None;
    long m_stamp = 0;
};

}  // namespace

bool XTestTyper::isAvailable(const QString& displayName, QString* reason)
{
    X11Display display(displayName);
    if (!display.isOpen()) {
        if (reason) {
            *reason = QStringLiteral("no X display");
        }
        return false;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) {
        if (reason) {
            *reason = QStringLiteral("the X server has no XTEST extension");
        }
        return false;
    }
    return true;
}

Result<void> XTestTyper::type(const QString& text, const Options& options)
{
    if (text.isEmpty()) {
        return {};
    }
    // One text at a time per process: two typers would rebind each other's keycodes.
    static std::mutex serial;
    std::lock_guard serialGuard(serial);
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(&restoreAtExit); });

    X11Display display(options.displayName);
    if (!display.isOpen()) {
        return makeError(InsertError::accessibilityPermissionMissing, QStringLiteral("no X display"));
    }
    Display* dpy = display.get();
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(dpy, &xtestEvent, &xtestError, &major, &minor)) {
        return makeError(InsertError::accessibilityPermissionMissing,
                         QStringLiteral("the X server has no XTEST extension"));
    }
    Keymap keymap;
    if (!readKeymap(dpy, keymap) || !display.sync()) {
        return makeError(InsertError::eventSourceUnavailable, QStringLiteral("cannot read the keymap"));
    }
    const std::set<int> modifiers = modifierKeycodes(dpy);

    // Keys already on the keymap: the first level needs nothing, the second needs Shift.
    const KeyCode shiftCode = XKeysymToKeycode(dpy, XK_Shift_L);
    std::unordered_map<KeySym, Stroke> direct;
    for (int level = 0; level < std::min(2, keymap.symsPerKeycode); ++level) {
        if (level == 1 && shiftCode == 0) {
            break;
        }
        for (int code = keymap.minCode; code <= keymap.maxCode; ++code) {
            const KeySym sym = keymap.at(code, level);
            if (sym != NoSymbol && !modifiers.count(code) && !direct.count(sym)) {
                direct[sym] = Stroke{static_cast<KeyCode>(code), level == 1};
            }
        }
    }

    const std::vector<char32_t> scalars = scalarsOf(text);
    std::vector<KeySym> keysyms(scalars.size());
    bool needsRemap = false;
    std::set<KeySym> typedDirectly;
    for (size_t i = 0; i < scalars.size(); ++i) {
        keysyms[i] = keysymFor(scalars[i], i + 1 < scalars.size() ? scalars[i + 1] : 0);
        if (direct.count(keysyms[i])) {
            typedDirectly.insert(keysyms[i]);
        } else {
            needsRemap = true;
        }
    }

    // Spare keycodes carry the rest. A keymap without any lends a few keys whose symbols
    // this text does not need; they are restored like the spare ones.
    std::vector<int> spares;
    if (needsRemap) {
        for (int code = keymap.minCode; code <= keymap.maxCode; ++code) {
            if (keymap.isUnbound(code)) {
                spares.push_back(code);
            }
        }
        if (options.spareKeycodeLimit >= 0 && spares.size() > size_t(options.spareKeycodeLimit)) {
            spares.resize(size_t(options.spareKeycodeLimit));
        }
        if (spares.empty()) {
            for (int code = keymap.maxCode; code >= keymap.minCode && spares.size() < 4; --code) {
                bool needed = modifiers.count(code) > 0 || code == shiftCode;
                for (int level = 0; level < keymap.symsPerKeycode && !needed; ++level) {
                    needed = typedDirectly.count(keymap.at(code, level)) > 0;
                }
                if (!needed) {
                    spares.push_back(code);
                }
            }
        }
        if (spares.empty()) {
            return makeError(InsertError::eventCreationFailed,
                             QStringLiteral("no keycode is free for characters missing from the keymap"));
        }
    }

    SignalGuard signalGuard;
    {
        std::lock_guard guard(ledger().lock);
        ledger().displayName = QByteArray(DisplayString(dpy));
        ledger().symsPerKeycode = keymap.symsPerKeycode;
    }
    KeyboardStateNeutralizer neutralizer(dpy, modifiers);
    ClientBarrier barrier(dpy, display, options.settleMs);

    std::map<int, KeySym> boundTo;  // spare keycode -> keysym it carries now
    std::map<KeySym, int> codeFor;  // and back
    QString failure;

    size_t i = 0;
    while (i < scalars.size() && failure.isEmpty()) {
        // The longest stretch whose missing characters fit on the spare keycodes at once.
        std::set<KeySym> needed;
        size_t end = i;
        for (; end < scalars.size(); ++end) {
            const KeySym sym = keysyms[end];
            if (direct.count(sym) || needed.count(sym)) {
                continue;
            }
            if (needed.size() == spares.size()) {
                break;
            }
            needed.insert(sym);
        }

        std::vector<std::pair<int, KeySym>> changes;
        std::vector<int> freeCodes;
        for (const int code : spares) {
            const auto bound = boundTo.find(code);
            if (bound == boundTo.end() || !needed.count(bound->second)) {
                freeCodes.push_back(code);
            }
        }
        for (const KeySym sym : needed) {
            if (codeFor.count(sym)) {
                continue;
            }
            const int code = freeCodes.back();
            freeCodes.pop_back();
            if (const auto old = boundTo.find(code); old != boundTo.end()) {
                codeFor.erase(old->second);
            }
            boundTo[code] = sym;
            codeFor[sym] = code;
            changes.emplace_back(code, sym);
        }

        if (!changes.empty()) {
            // The application must have handled the keys typed so far before their keycodes
            // change meaning.
            barrier.waitForClient();
            {
                std::lock_guard guard(ledger().lock);
                for (const auto& [code, sym] : changes) {
                    ledger().originals.try_emplace(code, keymap.symsOf(code));
                }
            }
            for (const auto& [code, sym] : changes) {
                KeySym pair[2] = {sym, sym};  // both levels, or the server derives a case pair
                XChangeKeyboardMapping(dpy, code, 2, pair, 1);
            }
            display.sync();
            if (X11Display::takeLastError() != 0) {
                failure = QStringLiteral("the X server refused to rebind a keycode");
                break;
            }
            if (!barrier.answers()) {
                settle(options.settleMs);  // no way to know when the application has read the keymap
            }
        }

        for (; i < end; ++i) {
            if (SignalGuard::interrupted()) {
                failure = QStringLiteral("interrupted by a signal");
                break;
            }
            const KeySym sym = keysyms[i];
            Stroke stroke;
            if (const auto d = direct.find(sym); d != direct.end()) {
                stroke = d->second;
            } else {
                stroke.code = static_cast<KeyCode>(codeFor.at(sym));
            }
            if (stroke.shift) {
                XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
            }
            XTestFakeKeyEvent(dpy, stroke.code, True, CurrentTime);
            XTestFakeKeyEvent(dpy, stroke.code, False, CurrentTime);
            if (stroke.shift) {
                XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
            }
            if (display.isBroken()) {
                break;
            }
        }
        if (display.isBroken()) {
            break;
        }
    }

    if (!display.isBroken()) {
        display.sync();
        bool remapped = false;
        {
            std::lock_guard guard(ledger().lock);
            remapped = !ledger().originals.empty();
        }
        if (remapped) {
            if (!SignalGuard::interrupted()) {
                barrier.waitForClient();  // the last remapped keys must be read before the keymap changes back
            }
            restoreOnDisplay(dpy);
        }
        neutralizer.restore();
        display.sync();
    }
    if (display.isBroken()) {
        std::lock_guard guard(ledger().lock);
        ledger().originals.clear();  // that server's keymap is gone with it
        failure = QStringLiteral("the X server closed the connection");
    }
    signalGuard.release();
    if (!failure.isEmpty()) {
        return makeError(InsertError::eventCreationFailed, failure);
    }
    return {};
}

}  // namespace vocalith
