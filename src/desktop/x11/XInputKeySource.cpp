/*
 * Reports presses and releases of one key from raw XInput2 events, without grabbing the keyboard.
 * start() selects the events on the root window and lets a socket notifier call drain() when data
 * arrives; drain() empties Xlib's queue, tells the any-key handler about presses and passes
 * changes of the watched key through setHeld(). Handlers may call stop() from within, so m_display
 * is checked again after each of them. A broken connection ends in stop() too.
 */
#include "desktop/x11/XInputKeySource.h"

#include "core/SystemLog.h"
#include "desktop/x11/X11Display.h"

#include <QSocketNotifier>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <mutex>

namespace vocalith {

namespace {

// The permission probe asks on a pool thread while the key monitor starts on the GUI thread:
// the first question on a display changes libXi's list of displays.
bool queryXInput2(Display* dpy, int* opcode)
{
    const std::lock_guard guard(X11Display::extensionLock());
    int event = 0, error = 0;
    if (!XQueryExtension(dpy, "XInputExtension", opcode, &event, &error)) {
        return false;
    }
    // 2.2 and not 2.0: from 2.1 on, raw key events come while another client grabs the
    // keyboard too (the typer grabs the modifiers while it types).
    int major = 2, minor = 2;
    // The call replaces major and minor with the version the server supports. Only major is
    // checked, so a 2.0 server passes.
    return XIQueryVersion(dpy, &major, &minor) == Success && major >= 2;
}

}  // namespace

XInputKeySource::XInputKeySource(int x11Keycode, QString displayName)
    : m_keycode(x11Keycode), m_displayName(std::move(displayName))
{
}

XInputKeySource::~XInputKeySource()
{
    stop();
}

bool XInputKeySource::isAvailable(const QString& displayName, QString* reason)
{
    X11Display display(displayName);
    if (!display.isOpen()) {
        if (reason) {
            *reason = QStringLiteral("no X display");
        }
        return false;
    }
    int opcode = 0;
    if (!queryXInput2(display.get(), &opcode)) {
        if (reason) {
            *reason = QStringLiteral("the X server has no XInput 2");
        }
        return false;
    }
    return true;
}

KeyStateSource::StartResult XInputKeySource::start(Handler handler)
{
    if (m_display) {
        return StartResult::listening;
    }
    // X keycodes lie between 8 and 255; anything else could never match an event.
    if (m_keycode < 8 || m_keycode > 255) {
        return StartResult::nothingToListenTo;
    }
    auto display = std::make_unique<X11Display>(m_displayName);
    if (!display->isOpen() || !queryXInput2(display->get(), &m_xiOpcode)) {
        return StartResult::nothingToListenTo;
    }
    Display* dpy = display->get();
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XIEventMask eventMask;
    // Selecting on the master devices avoids a second copy of each event from the physical device.
    eventMask.deviceid = XIAllMasterDevices;
    eventMask.mask_len = sizeof(mask);
    eventMask.mask = mask;
    XISelectEvents(dpy, DefaultRootWindow(dpy), &eventMask, 1);
    // The selection gets no reply of its own, so the round trip brings out any error. Members are
    // set only after this, which leaves the source stopped when it fails.
    if (!display->sync() || X11Display::takeLastError() != 0) {
        return StartResult::failed;
    }
    m_handler = std::move(handler);
    m_display = std::move(display);
    m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(dpy), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { drain(); });
    return StartResult::listening;
}

void XInputKeySource::stop()
{
    if (m_notifier) {
        // Deletion is deferred, so the notifier is disabled first: it must not watch the socket
        // once the display below is closed.
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();  // may be stopped from inside its activation
    }
    m_display.reset();
    // Forgets a held key without telling the handler; a caller that stops the source gets no
    // release from here.
    m_heldOn.clear();
}

QStringList XInputKeySource::watchedDevices() const
{
    if (!m_display) {
        return {};
    }
    return {QStringLiteral("X11 XInput2 raw keys on %1").arg(QString::fromLocal8Bit(DisplayString(m_display->get())))};
}

void XInputKeySource::drain()
{
    if (!m_display) {
        return;
    }
    Display* dpy = m_display->get();
    // The queue must be emptied, because the notifier reacts to new data on the socket and not to
    // events Xlib has already read. XPending also notices a lost server, which sets the broken
    // flag.
    while (!m_display->isBroken() && XPending(dpy) > 0) {
        XEvent event;
        XNextEvent(dpy, &event);
        XGenericEventCookie* cookie = &event.xcookie;
        if (cookie->type != GenericEvent || cookie->extension != m_xiOpcode || !XGetEventData(dpy, cookie)) {
            continue;
        }
        const auto* raw = static_cast<const XIRawEvent*>(cookie->data);
        const bool isPress = cookie->evtype == XI_RawKeyPress;
        // Autorepeat arrives as further presses flagged XIKeyRepeat, which would otherwise look
        // like new ones.
        const bool relevant =
            (isPress || cookie->evtype == XI_RawKeyRelease) && raw->detail == m_keycode && !(raw->flags & XIKeyRepeat);
        const int sourceDevice = raw->sourceid;
        const int pressedKeycode = isPress && !(raw->flags & XIKeyRepeat) ? raw->detail : 0;
        // What is needed was copied out above, since `raw` is invalid from here on. Freeing comes
        // before the handlers, as one of them may close the display.
        XFreeEventData(dpy, cookie);
        if (pressedKeycode > 8 && m_onAnyKeyPressed) {
            // X keycodes are evdev codes plus 8, so 38 is reported as 30. Keycode 8 would give 0,
            // which is no key.
            m_onAnyKeyPressed(pressedKeycode - 8);
            if (!m_display) {
                return;  // the handler stopped us
            }
        }
        if (relevant) {
            setHeld(sourceDevice, isPress);
            if (!m_display) {
                return;  // the handler stopped us
            }
        }
    }
    if (m_display->isBroken()) {
        static const SystemLog log(QStringLiteral("FnKeyMonitor"));
        log.error(u"The X server closed the connection; the push-to-talk key is no longer watched");
        // Read before stop() clears it. The user may still hold the key, but no release event can
        // come any more, so one is reported below.
        const bool wasHeld = m_heldOn.isHeld();
        // A local copy stays intact while it runs, even if it starts the source again and so
        // replaces m_handler.
        Handler handler = m_handler;
        stop();
        if (wasHeld && handler) {
            handler(false);
        }
    }
}

void XInputKeySource::setHeld(int sourceDevice, bool held)
{
    if (m_heldOn.update(sourceDevice, held) && m_handler) {
        // Passes on the combined state and not `held`: with the key down on two keyboards, letting
        // go of one still leaves it held.
        m_handler(m_heldOn.isHeld());
    }
}

}  // namespace vocalith
