/*
 * Finds a ping target once, in the constructor, by walking up from the focused window. Each wait
 * then sends that window a numbered ping and reads events until the same number comes back.
 * Without a target, or once a ping has gone unanswered for three seconds, waits turn into plain
 * pauses. A broken display or an interrupt ends a wait early and keeps the target.
 */
#include "desktop/x11/X11ClientBarrier.h"

#include "core/SystemLog.h"
#include "desktop/x11/X11Display.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <poll.h>
#include <thread>

namespace vocalith {

X11ClientBarrier::X11ClientBarrier(X11Display& display, int fallbackMs, Interrupted interrupted)
    : m_display(display), m_fallbackMs(fallbackMs), m_interrupted(interrupted)
{
    Display* dpy = display.get();
    if (!dpy) {
        return;
    }
    m_protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    m_ping = XInternAtom(dpy, "_NET_WM_PING", False);
    Window window = None;
    int revert = 0;
    XGetInputFocus(dpy, &window, &revert);
    const Window root = DefaultRootWindow(dpy);
    // The focus is often on an inner window while WM_PROTOCOLS sits on an ancestor, so each parent
    // is tried in turn. The walk stops at the root, or after 32 windows.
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

void X11ClientBarrier::waitForClient()
{
    Display* dpy = m_display.get();
    if (m_target == None || !dpy) {
        m_display.sync();
        pause(m_fallbackMs);
        return;
    }
    XEvent ping = {};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = m_target;
    ping.xclient.message_type = m_protocols;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(m_ping);
    // The counter tells pings apart: if the wait for 4 was interrupted, its late answer does not
    // end the wait for 5.
    ping.xclient.data.l[1] = ++m_stamp;
    ping.xclient.data.l[2] = static_cast<long>(m_target);
    XSendEvent(dpy, m_target, False, NoEventMask, &ping);
    XFlush(dpy);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!m_display.isBroken() && !isInterrupted() && std::chrono::steady_clock::now() < deadline) {
        // Events that Xlib has already queued do not make the socket readable, so the queue is
        // emptied before poll sleeps.
        while (XPending(dpy) > 0) {
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == ClientMessage && event.xclient.message_type == m_protocols &&
                static_cast<Atom>(event.xclient.data.l[0]) == m_ping && event.xclient.data.l[1] == m_stamp) {
                return;
            }
        }
        // Sleeping at most 20 ms at a time keeps the interrupt and the deadline checked.
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        ::poll(&fd, 1, 20);
    }
    if (!m_display.isBroken() && !isInterrupted()) {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        log.info(u"The focused application does not answer pings; pausing around keymap changes instead");
        m_target = None;  // it does not answer (busy or gone): pause from now on
        pause(m_fallbackMs);
    }
}

void X11ClientBarrier::pause(int ms) const
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!isInterrupted() && std::chrono::steady_clock::now() < until) {
        // Short slices let an interrupt end the pause within about 5 ms.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(ms, 5)));
    }
}

}  // namespace vocalith
