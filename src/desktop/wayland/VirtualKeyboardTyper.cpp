#include "desktop/wayland/VirtualKeyboardTyper.h"

#include "core/SystemLog.h"
#include "desktop/ChordPaste.h"
#include "desktop/DesktopErrors.h"
#include "desktop/TypingPlanner.h"
#include "desktop/wayland/WaylandConnection.h"
#include "desktop/x11/X11ClientBarrier.h"
#include "desktop/x11/X11Display.h"

#include "wayland/protocols/virtual-keyboard-unstable-v1-client.h"

#include <QElapsedTimer>
#include <QTextBoundaryFinder>
#include <QThread>

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <sys/mman.h>
#include <unistd.h>

namespace vocalith {

namespace {

// XKB keycodes 9..255: what an X client (XWayland) can read.
constexpr int keyCount = 247;
constexpr int firstKeycode = 9;
// A new keyboard's first key is lost while the clients bind their keyboard to the seat.
constexpr int newKeyboardPauseMs = 100;
// The paste chord's key: V's own key (evdev KEY_V, XKB keycode 55), so that an application
// finds its paste shortcut by the key's place as well as by its symbol, held with Control (the
// real modifier Control is bit 2 in every keymap).
constexpr int pasteSlot = 55 - firstKeycode;
constexpr Keysym vKeysym = 0x0076;
constexpr std::uint32_t controlMask = 1U << 2;

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("VirtualKeyboardTyper"));
    return instance;
}

// The key number the protocol takes for slot k: an evdev code, which is the XKB keycode - 8.
std::uint32_t keyOfSlot(int slot)
{
    return std::uint32_t(firstKeycode + slot - 8);
}

std::uint32_t nowMs()
{
    static const QElapsedTimer clock = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return std::uint32_t(clock.elapsed());
}

// One virtual keyboard on one compositor, with the keymap it carries now.
struct Keyboard {
    std::unique_ptr<WaylandConnection> connection;
    wl_seat* seat = nullptr;
    zwp_virtual_keyboard_manager_v1* manager = nullptr;
    zwp_virtual_keyboard_v1* keyboard = nullptr;
    std::vector<Keysym> bindings = std::vector<Keysym>(keyCount, 0);

    Keyboard() = default;
    Keyboard(const Keyboard&) = delete;
    Keyboard& operator=(const Keyboard&) = delete;
    ~Keyboard()
    {
        if (keyboard) {
            zwp_virtual_keyboard_v1_destroy(keyboard);
        }
        if (manager) {
            zwp_virtual_keyboard_manager_v1_destroy(manager);
        }
        if (seat) {
            wl_seat_destroy(seat);
        }
        if (connection) {
            connection->flush(100);
        }
    }

    // Sends the keymap of the current bindings through a sealed memory file.
    bool sendKeymap()
    {
        const QByteArray text = VirtualKeyboardTyper::keymapText(bindings);
        const int fd = ::memfd_create("vocalith-keymap", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) {
            return false;
        }
        const qsizetype size = text.size() + 1;  // with its terminating NUL
        bool ok = ::write(fd, text.constData(), size_t(size)) == size;
        ok = ok && ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
        if (ok) {
            zwp_virtual_keyboard_v1_keymap(keyboard, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, fd, std::uint32_t(size));
        }
        ::close(fd);
        return ok;
    }

    void tap(int slot)
    {
        const std::uint32_t time = nowMs();
        zwp_virtual_keyboard_v1_key(keyboard, time, keyOfSlot(slot), WL_KEYBOARD_KEY_STATE_PRESSED);
        zwp_virtual_keyboard_v1_key(keyboard, time, keyOfSlot(slot), WL_KEYBOARD_KEY_STATE_RELEASED);
    }
};

std::unique_ptr<Keyboard> createKeyboard(const VirtualKeyboardTyper::Options& options, QString* error)
{
    auto keyboard = std::make_unique<Keyboard>();
    keyboard->connection = WaylandConnection::connect(options.displayName, options.timeoutMs, error);
    if (!keyboard->connection) {
        return nullptr;
    }
    keyboard->manager = static_cast<zwp_virtual_keyboard_manager_v1*>(
        keyboard->connection->bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
    keyboard->seat = static_cast<wl_seat*>(keyboard->connection->bind(&wl_seat_interface, 1));
    if (!keyboard->manager || !keyboard->seat) {
        *error = keyboard->manager ? QStringLiteral("the compositor has no seat")
                                   : QStringLiteral("the compositor offers no virtual keyboard "
                                                    "(zwp_virtual_keyboard_manager_v1)");
        return nullptr;
    }
    keyboard->keyboard = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(keyboard->manager, keyboard->seat);
    // An empty keymap, no modifier, and a key that types nothing: the seat gets its keyboard
    // and the clients bind to it before the first real key.
    if (!keyboard->sendKeymap()) {
        *error = QStringLiteral("cannot pass a keymap to the compositor");
        return nullptr;
    }
    zwp_virtual_keyboard_v1_modifiers(keyboard->keyboard, 0, 0, 0, 0);
    keyboard->tap(keyCount - 1);
    if (!keyboard->connection->roundtrip(options.timeoutMs)) {
        *error = keyboard->connection->error();
        return nullptr;
    }
    QThread::msleep(newKeyboardPauseMs);
    return keyboard;
}

// The kept keyboards, one per compositor socket.
struct Keyboards {
    std::mutex mutex;
    std::map<QString, std::unique_ptr<Keyboard>> byDisplay;
};

Keyboards& keyboards()
{
    static Keyboards* instance = new Keyboards;  // lives to the end: typing may run during exit
    return *instance;
}

// The keyboard kept for this compositor, made now if there is none or its connection broke;
// null (and `problem`) when none can be made. Called with the mutex held.
std::unique_ptr<Keyboard>& keptKeyboard(Keyboards& kept, const VirtualKeyboardTyper::Options& options, QString* problem)
{
    const QString displayKey =
        options.displayName.isEmpty() ? qEnvironmentVariable("WAYLAND_DISPLAY") : options.displayName;
    std::unique_ptr<Keyboard>& keyboard = kept.byDisplay[displayKey];
    if (keyboard && keyboard->connection->isBroken()) {
        keyboard.reset();
    }
    if (!keyboard) {
        keyboard = createKeyboard(options, problem);
    }
    return keyboard;
}

class PlanRunner {
public:
    PlanRunner(Keyboard& keyboard, const VirtualKeyboardTyper::Options& options, ChordPaste* paste)
        : m_keyboard(keyboard), m_options(options), m_paste(paste)
    {
    }

    QString run(const TypingPlan& plan)
    {
        for (size_t i = 0; i < plan.steps.size(); ++i) {
            const TypingStep& current = plan.steps[i];
            if (std::holds_alternative<step::Wait>(current) && !waitMatters(plan, i)) {
                continue;
            }
            if (std::holds_alternative<step::Paste>(current)) {
                m_pasteStep = i;
            }
            const QString problem = std::visit([this](const auto& s) { return perform(s); }, current);
            if (!problem.isEmpty()) {
                return problem;
            }
        }
        return m_keyboard.connection->roundtrip(m_options.timeoutMs) ? QString() : m_keyboard.connection->error();
    }

    // The step of the paste once it was begun: every key before it has reached the compositor.
    std::optional<size_t> pasteStep() const { return m_pasteStep; }

private:
    // Keys a client still holds are read with the keymap it has when it reads them, so a
    // keymap change must wait for the keys before it, and the keys after it for the change.
    // Nothing is queued before the first key of a text, and the keymap is never put back, so
    // the waits around the first keymap and before the end are skipped.
    bool waitMatters(const TypingPlan& plan, size_t at) const
    {
        if (at > 0 && std::holds_alternative<step::Paste>(plan.steps[at - 1])) {
            return true;  // the paste is taken before the clipboard is put back
        }
        if (m_keysSent == 0) {
            return false;
        }
        for (size_t next = at + 1; next < plan.steps.size(); ++next) {
            if (std::holds_alternative<step::Bind>(plan.steps[next])) {
                return true;
            }
            if (!std::holds_alternative<step::Wait>(plan.steps[next])) {
                break;
            }
        }
        // The wait right after a keymap change in the middle of the text.
        return at > 0 && std::holds_alternative<step::Bind>(plan.steps[at - 1]);
    }

    QString perform(const step::PressSlot& press)
    {
        ++m_keysSent;
        m_keyboard.tap(press.slot);
        if (++m_sinceCatchUp >= m_options.keysPerBurst) {
            return catchUp();
        }
        return {};
    }

    QString perform(const step::Bind& bind)
    {
        for (const step::SlotBinding& binding : bind.bindings) {
            m_keyboard.bindings[size_t(binding.slot)] = binding.keysym;
        }
        if (!m_keyboard.sendKeymap()) {
            return QStringLiteral("cannot pass a keymap to the compositor");
        }
        zwp_virtual_keyboard_v1_modifiers(m_keyboard.keyboard, 0, 0, 0, 0);
        return {};
    }

    QString perform(const step::Wait&)
    {
        if (m_pasteOffered) {
            m_pasteOffered = false;
            return m_paste->waitTaken();
        }
        // A Wayland client cannot be asked whether it has caught up; the compositor can, and
        // the focused X application under XWayland answers a ping in order with its keys.
        if (!m_keyboard.connection->roundtrip(m_options.timeoutMs)) {
            return m_keyboard.connection->error();
        }
        if (!m_barrier) {
            m_x11 = std::make_unique<X11Display>(m_options.x11Display);
            m_barrier = std::make_unique<X11ClientBarrier>(*m_x11, m_options.settleMs);
        }
        m_x11->sync();  // XWayland has taken the keys the compositor passed on
        m_barrier->waitForClient();
        m_sinceCatchUp = 0;
        return {};
    }

    // The keymap is the keyboard's own; the user's layout was never touched. The clipboard is
    // the person's again once a paste was taken.
    QString perform(const step::Restore&)
    {
        if (m_paste) {
            m_paste->restore();
        }
        return {};
    }

    QString perform(const step::Press&) { return QStringLiteral("a key of the user's layout was planned"); }

    QString perform(const step::Paste& paste)
    {
        if (!m_paste) {
            return QStringLiteral("pasting was planned without a clipboard");
        }
        // The keys before it reach the compositor first; the clipboard is another connection.
        if (const QString problem = catchUp(); !problem.isEmpty()) {
            return problem;
        }
        m_pasteOffered = true;
        return m_paste->offer(paste.text, [this] { return chord(); });
    }

    // Ctrl+V. The binding stays: a later text binds what it needs over it.
    QString chord()
    {
        m_keyboard.bindings[size_t(pasteSlot)] = vKeysym;
        if (!m_keyboard.sendKeymap()) {
            return QStringLiteral("cannot pass a keymap to the compositor");
        }
        zwp_virtual_keyboard_v1_modifiers(m_keyboard.keyboard, controlMask, 0, 0, 0);
        m_keyboard.tap(pasteSlot);
        zwp_virtual_keyboard_v1_modifiers(m_keyboard.keyboard, 0, 0, 0, 0);
        return m_keyboard.connection->roundtrip(m_options.timeoutMs) ? QString() : m_keyboard.connection->error();
    }
    QString perform(const step::Refuse& refuse) { return description(refuse.reason); }

    // Clients read their events at their own pace and older compositors drop a client whose
    // queue overflows: after a burst, let the compositor pass it on and the client read it.
    QString catchUp()
    {
        m_sinceCatchUp = 0;
        if (!m_keyboard.connection->roundtrip(m_options.timeoutMs)) {
            return m_keyboard.connection->error();
        }
        if (m_options.burstPauseUs > 0) {
            QThread::usleep(std::uint64_t(m_options.burstPauseUs));
        }
        return {};
    }

    Keyboard& m_keyboard;
    const VirtualKeyboardTyper::Options& m_options;
    ChordPaste* m_paste;
    bool m_pasteOffered = false;
    std::optional<size_t> m_pasteStep;
    int m_sinceCatchUp = 0;
    int m_keysSent = 0;
    std::unique_ptr<X11Display> m_x11;  // XWayland's, made at the first wait that matters
    std::unique_ptr<X11ClientBarrier> m_barrier;
};

}  // namespace

QByteArray VirtualKeyboardTyper::keymapText(const std::vector<Keysym>& bindings)
{
    QByteArray codes;
    QByteArray symbols;
    char name[64];
    for (size_t k = 0; k < bindings.size(); ++k) {
        const QByteArray key = "<K" + QByteArray::number(qulonglong(firstKeycode + k)) + '>';
        codes += "    " + key + " = " + QByteArray::number(qulonglong(firstKeycode + k)) + ";\n";
        if (bindings[k] != 0 && xkb_keysym_get_name(bindings[k], name, sizeof name) > 0) {
            symbols += "    key " + key + " { [ " + QByteArray(name) + " ] };\n";
        }
    }
    return "xkb_keymap {\n"
           "  xkb_keycodes \"vocalith\" {\n    minimum = 8;\n    maximum = 255;\n" +
           codes +
           "  };\n"
           "  xkb_types \"vocalith\" { include \"complete\" };\n"
           "  xkb_compatibility \"vocalith\" { include \"complete\" };\n"
           "  xkb_symbols \"vocalith\" {\n" +
           symbols + "  };\n};\n";
}

qsizetype VirtualKeyboardTyper::pasteStart(const QString& typable)
{
    const QList<uint> scalars = typable.toUcs4();
    qsizetype offset = 0;  // in UTF-16 units
    for (const uint c : scalars) {
        if (c > 0xFFFF || c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F)) {
            QTextBoundaryFinder clusters(QTextBoundaryFinder::Grapheme, typable);
            clusters.setPosition(offset);
            return clusters.isAtBoundary() ? offset : clusters.toPreviousBoundary();
        }
        offset += c > 0xFFFF ? 2 : 1;
    }
    return typable.size();
}

Result<void> VirtualKeyboardTyper::type(const QString& text, const Options& options, QString* rest)
{
    const QString typable = typableText(text);
    KeymapFacts facts;
    facts.spareSlots = std::clamp(options.slotLimit, 1, keyCount);
    facts.rebindingNeedsWait = true;
    // The window is asked only for a text it could get wrong.
    qsizetype split = pasteStart(typable);
    if (split < typable.size() && !(options.readsKeysIn16Bits && options.readsKeysIn16Bits())) {
        split = typable.size();
    }
    TypingPlan plan = planTyping(typable.left(split), facts);
    if (const step::Refuse* refusal = plan.refusal()) {
        return makeError(TextInsertionServiceError::eventCreationFailed, description(refusal->reason));
    }
    const QString displayKey =
        options.displayName.isEmpty() ? qEnvironmentVariable("WAYLAND_DISPLAY") : options.displayName;
    std::optional<ChordPaste> paste;
    if (split < typable.size()) {
        PasteClipboard* clipboard = ChordPaste::sessionClipboard(displayKey, {});
        if (!clipboard) {
            return makeError(TextInsertionServiceError::eventCreationFailed,
                             QStringLiteral("the focused window cannot take every character as a key, and the "
                                            "compositor offers no clipboard to paste them from (data-control)"));
        }
        ChordPaste::Timing timing;
        timing.takeMs = options.pasteTimeoutMs;
        paste.emplace(clipboard, timing);
        plan.steps.push_back(step::Paste{typable.mid(split)});
        plan.steps.push_back(step::Wait{step::Until::keysHandled});
        plan.steps.push_back(step::Restore{});
    }

    Keyboards& kept = keyboards();
    const std::lock_guard lock(kept.mutex);
    QString problem;
    std::unique_ptr<Keyboard>& keyboard = keptKeyboard(kept, options, &problem);
    if (!keyboard) {
        return makeError(TextInsertionServiceError::eventSourceUnavailable, problem);
    }
    PlanRunner runner(*keyboard, options, paste ? &*paste : nullptr);
    problem = runner.run(plan);
    if (!problem.isEmpty()) {
        log().error(u"Typing through the virtual keyboard stopped: %1", {pub(problem)});
        keyboard.reset();  // the next text starts on a new connection
        if (rest) {
            // Keys sent are known to have arrived only once a paste after them was begun.
            *rest = runner.pasteStep() ? untypedRest(typable, plan, *runner.pasteStep()) : typable;
        }
        return makeError(TextInsertionServiceError::eventCreationFailed, problem);
    }
    return {};
}

Result<void> VirtualKeyboardTyper::prepare(const Options& options)
{
    Keyboards& kept = keyboards();
    const std::lock_guard lock(kept.mutex);
    QString problem;
    if (!keptKeyboard(kept, options, &problem)) {
        return makeError(TextInsertionServiceError::eventSourceUnavailable, problem);
    }
    return {};
}

bool VirtualKeyboardTyper::isAvailable(const QString& displayName, QString* reason)
{
    QString problem;
    const auto connection = WaylandConnection::connect(displayName, 2000, &problem);
    if (connection && !connection->global(zwp_virtual_keyboard_manager_v1_interface.name)) {
        problem = QStringLiteral("the compositor offers no virtual keyboard (zwp_virtual_keyboard_manager_v1)");
    }
    if (reason) {
        *reason = problem.isEmpty() ? QStringLiteral("zwp_virtual_keyboard_v1") : problem;
    }
    return problem.isEmpty();
}

}  // namespace vocalith
