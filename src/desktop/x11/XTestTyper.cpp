#include "desktop/x11/XTestTyper.h"

#include "core/SystemLog.h"
#include "desktop/DesktopErrors.h"
#include "desktop/TypingPlanner.h"
#include "desktop/x11/X11ClientBarrier.h"
#include "desktop/x11/X11Display.h"
#include "desktop/x11/X11KeyboardState.h"
#include "desktop/x11/X11KeymapGuard.h"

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
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <poll.h>

namespace vocalith {

using namespace xtest;

namespace {

using InsertError = TextInsertionServiceError;

// The keyboard as the planner sees it, and where its keys and slots are on this server.
struct X11Keyboard {
    KeymapFacts facts;
    std::unordered_map<Keysym, KeyCode> keyFor;  // direct keysym -> the key that types it
    std::vector<KeyCode> slotKeys;               // slot -> keycode
};

X11Keyboard describeKeyboard(const Keymap& keymap, const std::set<int>& modifiers, KeyCode shiftCode,
                             int spareKeycodeLimit)
{
    X11Keyboard keyboard;
    // Keys already on the keymap: the first level needs nothing, the second needs Shift.
    for (int level = 0; level < std::min(2, keymap.symsPerKeycode); ++level) {
        if (level == 1 && shiftCode == 0) {
            break;
        }
        for (int code = keymap.minCode; code <= keymap.maxCode; ++code) {
            const auto sym = static_cast<Keysym>(keymap.at(code, level));
            if (sym != NoSymbol && !modifiers.count(code) && !keyboard.keyFor.count(sym)) {
                keyboard.keyFor[sym] = static_cast<KeyCode>(code);
                keyboard.facts.direct[sym] = level == 1 ? KeyLevel::shift : KeyLevel::plain;
            }
        }
    }
    for (int code = keymap.minCode; code <= keymap.maxCode; ++code) {
        if (keymap.isUnbound(code)) {
            keyboard.slotKeys.push_back(static_cast<KeyCode>(code));
        }
    }
    if (spareKeycodeLimit >= 0 && keyboard.slotKeys.size() > size_t(spareKeycodeLimit)) {
        keyboard.slotKeys.resize(size_t(spareKeycodeLimit));
    }
    keyboard.facts.spareSlots = static_cast<int>(keyboard.slotKeys.size());
    // A keymap without spare keycodes may lend keys whose symbols the text does not need; they
    // are restored like the spare ones. The highest keycodes are the least used.
    if (keyboard.slotKeys.empty()) {
        for (int code = keymap.maxCode; code >= keymap.minCode; --code) {
            if (modifiers.count(code) || code == shiftCode) {
                continue;
            }
            std::vector<Keysym> carried;
            for (int level = 0; level < keymap.symsPerKeycode; ++level) {
                if (keymap.at(code, level) != NoSymbol) {
                    carried.push_back(static_cast<Keysym>(keymap.at(code, level)));
                }
            }
            keyboard.facts.lendableKeys.push_back(std::move(carried));
            keyboard.slotKeys.push_back(static_cast<KeyCode>(code));
        }
    }
    keyboard.facts.rebindingNeedsWait = true;  // clients translate queued keys with the keymap of the moment
    return keyboard;
}

struct SentKey {
    KeyCode code;
    bool shift;
    size_t step;
};

// Keys are sent in batches of this many between two checks for held modifiers: a check is a
// round trip to the server, which cost more than the keys themselves when taken for each one.
// A batch reaches the server in one write and is handled in well under a millisecond, so a
// modifier pressed and let go again within it is not a person's.
constexpr size_t keysPerCheck = 8;

// The longest run of `sent` whose keys are, in order, among the key presses the grab took
// (`grabbed` may also hold keys the person pressed with the modifier); of runs as long, the
// last. Normally it is the end of `sent`: every key after the modifier went to the grab.
std::pair<size_t, size_t> grabbedRun(const std::vector<SentKey>& sent, const std::vector<KeyCode>& grabbed)
{
    const auto inGrabbed = [&](size_t begin, size_t end) {
        size_t g = 0;
        for (size_t i = begin; i < end; ++i) {
            while (g < grabbed.size() && grabbed[g] != sent[i].code) {
                ++g;
            }
            if (g == grabbed.size()) {
                return false;
            }
            ++g;
        }
        return true;
    };
    for (size_t length = std::min(sent.size(), grabbed.size()); length > 0; --length) {
        for (size_t begin = sent.size() - length + 1; begin-- > 0;) {
            if (inGrabbed(begin, begin + length)) {
                return {begin, begin + length};
            }
        }
    }
    return {sent.size(), sent.size()};
}

// Carries out one step of a plan; a failure comes back as its description.
struct StepRunner {
    Display* dpy;
    X11Display& display;
    // Made when first needed: only a keymap change waits for the application, and finding
    // the window that answers pings takes several round trips.
    std::optional<X11ClientBarrier>* barrierSlot;
    const Keymap& keymap;
    const X11Keyboard& keyboard;
    KeyCode shiftCode;
    int settleMs;
    const std::set<int>& modifiers;
    int modifierPatienceMs;
    bool* modifiersStayedDown;  // set when typing gave up waiting for them
    const size_t* currentStep;
    std::vector<SentKey>* unchecked;  // keys sent since the last check, in order
    size_t* restFromStep;             // where the untyped rest begins when a grabbed key was never sent again

    X11ClientBarrier& barrier() const
    {
        if (!barrierSlot->has_value()) {
            barrierSlot->emplace(display, settleMs, &SignalGuard::interrupted);
        }
        return **barrierSlot;
    }

    QString operator()(const step::Press& s) const
    {
        return strike(keyboard.keyFor.at(s.keysym), s.level == KeyLevel::shift);
    }

    QString operator()(const step::PressSlot& s) const
    {
        return strike(keyboard.slotKeys.at(static_cast<size_t>(s.slot)), false);
    }

    QString operator()(const step::Bind& s) const
    {
        if (SignalGuard::interrupted()) {
            return QStringLiteral("interrupted by a signal");
        }
        // A key the grab took must be sent again before its keycode means something else.
        if (QString held = awaitModifiersUp(); !held.isEmpty()) {
            return held;
        }
        {
            std::lock_guard guard(ledger().lock);
            for (const step::SlotBinding& binding : s.bindings) {
                const int code = keyboard.slotKeys.at(static_cast<size_t>(binding.slot));
                ledger().originals.try_emplace(code, keymap.symsOf(code));
            }
        }
        for (const step::SlotBinding& binding : s.bindings) {
            KeySym pair[2] = {binding.keysym, binding.keysym};  // both levels, or the server derives a case pair
            XChangeKeyboardMapping(dpy, keyboard.slotKeys.at(static_cast<size_t>(binding.slot)), 2, pair, 1);
        }
        display.sync();
        if (X11Display::takeLastError() != 0) {
            return QStringLiteral("the X server refused to rebind a keycode");
        }
        return {};
    }

    QString operator()(const step::Wait& s) const
    {
        if (SignalGuard::interrupted()) {
            return {};
        }
        if (QString held = awaitModifiersUp(); !held.isEmpty()) {
            return held;
        }
        if (s.until == step::Until::keysHandled) {
            barrier().waitForClient();
        } else if (!barrier().answers()) {
            // An application that answers pings handles the mapping notice before the keys
            // sent after it; for one that does not there is no way to know when it has read
            // the keymap.
            settle(settleMs);
        }
        return {};
    }

    QString operator()(const step::Restore&) const
    {
        if (QString held = awaitModifiersUp(); !held.isEmpty()) {
            return held;
        }
        // An application that does not answer pings may read the last keys long after they
        // were sent: spare keycodes stay bound for it a while (restored before the next text or
        // at exit), which changes no key of the person's.
        if (barrierSlot->has_value() && !(*barrierSlot)->answers() && !SignalGuard::interrupted() &&
            onlySpareKeycodesRebound()) {
            std::lock_guard guard(ledger().lock);
            ledger().lingeringSince = std::chrono::steady_clock::now();
            return {};
        }
        restoreOnDisplay(dpy);
        return {};
    }

    QString operator()(const step::Paste&) const { return QStringLiteral("pasting is not done through XTest"); }

    QString operator()(const step::Refuse& s) const { return description(s.reason); }

    // A modifier the user presses while the text is typed would turn the keys after it into
    // shortcuts: typing waits until none is held, up to the patience, before the first key,
    // after each batch of keys and before the keymap changes. A press that comes within a batch
    // activates the typer's grab of that modifier (see ShortcutModifierGrab), so the batch's
    // keys after it go to the typer instead of the application; they are found in the typer's
    // own events at the check, and sent again in order once no modifier is held.
    QString awaitModifiersUp() const
    {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        bool paused = false;
        std::vector<SentKey> due;  // keys the grab took, to send again
        auto until = std::chrono::steady_clock::time_point::max();
        for (;;) {
            // A round trip: the key events the grab brought before it are queued by now, and
            // every key sent before it has gone either to the application or to the grab.
            const bool held = modifierHeld(dpy, modifiers);
            if (QLength(dpy) > 0) {
                takeSwallowed(due);
            }
            unchecked->clear();
            if (!held) {
                if (!due.empty()) {
                    // Sent again, then checked again: another press may take them as well.
                    resend(due);
                    *unchecked = std::move(due);
                    due.clear();
                    continue;
                }
                if (paused) {
                    log.info(u"Typing resumed");
                }
                return {};
            }
            if (!paused) {
                log.info(u"Typing paused while a modifier key is held");
                paused = true;
                until = std::chrono::steady_clock::now() + std::chrono::milliseconds(modifierPatienceMs);
            }
            if (SignalGuard::interrupted()) {
                return QStringLiteral("interrupted by a signal");
            }
            if (display.isBroken()) {
                return QStringLiteral("the X server closed the connection");
            }
            if (std::chrono::steady_clock::now() >= until) {
                *modifiersStayedDown = true;
                if (!due.empty()) {
                    *restFromStep = due.front().step;
                }
                return QStringLiteral("a modifier key was held down for more than %1 s while typing")
                    .arg(modifierPatienceMs / 1000.0);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Adds to `due` the unchecked keys that went to the typer's grab rather than to the
    // application; the key events the grab brought are dropped.
    void takeSwallowed(std::vector<SentKey>& due) const
    {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        std::vector<KeyCode> grabbed;
        XEvent event;
        while (XCheckTypedEvent(dpy, KeyPress, &event)) {
            if (!modifiers.count(static_cast<int>(event.xkey.keycode))) {
                grabbed.push_back(static_cast<KeyCode>(event.xkey.keycode));
            }
        }
        while (XCheckTypedEvent(dpy, KeyRelease, &event)) {
        }
        const auto [begin, end] = grabbedRun(*unchecked, grabbed);
        if (begin == end) {
            return;
        }
        log.info(u"Keys pressed together with a modifier went to the typer; sent again");
        if (end != unchecked->size()) {
            log.error(u"A modifier was pressed and let go within one batch of keys; the keys after it "
                      u"arrived before the ones it took");
        }
        due.insert(due.end(), unchecked->begin() + static_cast<std::ptrdiff_t>(begin),
                   unchecked->begin() + static_cast<std::ptrdiff_t>(end));
    }

    void resend(const std::vector<SentKey>& keys) const
    {
        for (const SentKey& key : keys) {
            send(key.code, key.shift);
        }
    }

    void send(KeyCode code, bool shift) const
    {
        if (shift) {
            XTestFakeKeyEvent(dpy, shiftCode, True, CurrentTime);
        }
        XTestFakeKeyEvent(dpy, code, True, CurrentTime);
        XTestFakeKeyEvent(dpy, code, False, CurrentTime);
        if (shift) {
            XTestFakeKeyEvent(dpy, shiftCode, False, CurrentTime);
        }
    }

    QString strike(KeyCode code, bool shift) const
    {
        if (SignalGuard::interrupted()) {
            return QStringLiteral("interrupted by a signal");
        }
        if (unchecked->size() >= keysPerCheck) {
            if (QString held = awaitModifiersUp(); !held.isEmpty()) {
                return held;
            }
        }
        send(code, shift);
        unchecked->push_back(SentKey{code, shift, *currentStep});
        return {};
    }
};

// The first question on a display changes libXtst's list of displays; the probes ask on
// another thread than the typer.
bool queryXTest(Display* dpy, int* event, int* error, int* major, int* minor)
{
    const std::lock_guard guard(X11Display::extensionLock());
    return XTestQueryExtension(dpy, event, error, major, minor);
}

// A connection opened ahead of a text, on which XTEST is known to be there.
class PreparedConnection : public TypingPreparation {
public:
    QString displayName;
    std::unique_ptr<X11Display> display;
};

// The prepared connection when it is for this display and still sound (`ready` says so),
// else a new one.
std::unique_ptr<X11Display> connectionFor(const QString& displayName, TypingPreparation* prepared, bool* ready)
{
    if (auto* preparedConnection = dynamic_cast<PreparedConnection*>(prepared);
        preparedConnection && preparedConnection->display && preparedConnection->displayName == displayName &&
        !preparedConnection->display->isBroken()) {
        *ready = true;
        return std::move(preparedConnection->display);
    }
    *ready = false;
    return std::make_unique<X11Display>(displayName);
}

}  // namespace

std::unique_ptr<TypingPreparation> XTestTyper::prepare(const Options& options)
{
    auto prepared = std::make_unique<PreparedConnection>();
    prepared->displayName = options.displayName;
    prepared->display = std::make_unique<X11Display>(options.displayName);
    int event = 0, error = 0, major = 0, minor = 0;
    if (!prepared->display->isOpen() || !queryXTest(prepared->display->get(), &event, &error, &major, &minor)) {
        return nullptr;
    }
    return prepared;
}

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
    if (!queryXTest(display.get(), &event, &error, &major, &minor)) {
        if (reason) {
            *reason = QStringLiteral("the X server has no XTEST extension");
        }
        return false;
    }
    return true;
}

Result<void> XTestTyper::type(const QString& text, const Options& options, QString* rest, TypingPreparation* prepared)
{
    if (text.isEmpty()) {
        return {};
    }
    // One text at a time per process: two typers would rebind each other's keycodes.
    static std::mutex serial;
    std::lock_guard serialGuard(serial);
    static std::once_flag exitHook;
    std::call_once(exitHook, [] { std::atexit(&restoreAtExit); });

    bool xtestKnown = false;
    const std::unique_ptr<X11Display> connection = connectionFor(options.displayName, prepared, &xtestKnown);
    X11Display& display = *connection;
    if (!display.isOpen()) {
        return makeError(InsertError::accessibilityPermissionMissing, QStringLiteral("no X display"));
    }
    Display* dpy = display.get();
    int xtestEvent = 0, xtestError = 0, major = 0, minor = 0;
    if (!xtestKnown && !queryXTest(dpy, &xtestEvent, &xtestError, &major, &minor)) {
        return makeError(InsertError::accessibilityPermissionMissing,
                         QStringLiteral("the X server has no XTEST extension"));
    }
    restoreLingering(dpy);  // what the last text left bound, before the keymap is read
    Keymap keymap;
    if (!readKeymap(dpy, keymap)) {  // a reply: the connection is sound if it came
        return makeError(InsertError::eventSourceUnavailable, QStringLiteral("cannot read the keymap"));
    }
    const ModifierMap modifierMap = ModifierMap::read(dpy);
    const std::set<int>& modifiers = modifierMap.all;
    const KeyCode shiftCode = shiftKeycode(keymap);
    const X11Keyboard keyboard = describeKeyboard(keymap, modifiers, shiftCode, options.spareKeycodeLimit);

    const TypingPlan plan = planTyping(text, keyboard.facts);
    if (const step::Refuse* refusal = plan.refusal()) {
        return makeError(InsertError::eventCreationFailed, description(refusal->reason));
    }

    SignalGuard signalGuard;
    {
        std::lock_guard guard(ledger().lock);
        ledger().displayName = QByteArray(DisplayString(dpy));
        ledger().symsPerKeycode = keymap.symsPerKeycode;
    }
    KeyboardStateNeutralizer neutralizer(dpy, modifiers);
    std::optional<X11ClientBarrier> barrier;
    const ShortcutModifierGrab modifierGrab(display, modifierMap, shiftCode);
    bool modifiersStayedDown = false;
    size_t done = 0;
    std::vector<SentKey> unchecked;
    size_t restFromStep = plan.steps.size();
    StepRunner run{dpy,
                   display,
                   &barrier,
                   keymap,
                   keyboard,
                   shiftCode,
                   options.settleMs,
                   modifiers,
                   options.modifierPatienceMs,
                   &modifiersStayedDown,
                   &done,
                   &unchecked,
                   &restFromStep};
    QString failure = run.awaitModifiersUp();
    for (; failure.isEmpty() && done < plan.steps.size(); ++done) {
        failure = std::visit(run, plan.steps[done]);
        if (!failure.isEmpty() || display.isBroken()) {
            break;
        }
    }
    if (failure.isEmpty() && !display.isBroken()) {
        failure = run.awaitModifiersUp();  // the last key, too, may have gone to the grab
    }
    if (modifiersStayedDown && rest) {
        // Every key before the stop reached the application, but for those the grab took.
        *rest = untypedRest(text, plan, std::min(done, restFromStep));
    }

    if (!display.isBroken()) {
        display.sync();
        bool remapped = false;
        {
            std::lock_guard guard(ledger().lock);
            remapped = !ledger().originals.empty() && !ledger().lingeringSince;
        }
        if (remapped) {  // the plan stopped before its restore
            if (!SignalGuard::interrupted()) {
                run.barrier().waitForClient();  // the last remapped keys must be read before the keymap changes back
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
