/*
 * Opens and closes Xlib connections whose failures are noted instead of ending the process. The
 * first connection installs process-wide error handlers. Each opened display then joins a shared
 * set, which the protocol error handler consults to tell these displays from those of other Xlib
 * users in the process. Errors come back asynchronously, so to learn how a request went, call
 * sync() and then takeLastError() on the same thread.
 */
#include "desktop/x11/X11Display.h"

#include <X11/Xlib.h>

#include <mutex>
#include <set>

namespace vocalith {

namespace {

std::mutex ourDisplaysLock;
std::set<Display*> ourDisplays;
XErrorHandler previousErrorHandler = nullptr;
thread_local int lastError = 0;

int recordError(Display* display, XErrorEvent* event)
{
    bool ours = false;
    {
        std::lock_guard lock(ourDisplaysLock);
        ours = ourDisplays.count(display) > 0;
    }
    // Without an earlier handler to pass it to, an error on a foreign display is recorded here
    // too.
    if (ours || !previousErrorHandler) {
        lastError = event->error_code;
        return 0;
    }
    return previousErrorHandler(display, event);
}

int quietIOError(Display*)
{
    return 0;
}

}  // namespace

std::mutex& X11Display::extensionLock()
{
    static std::mutex lock;
    return lock;
}

void X11Display::prepareForThreads()
{
    XInitThreads();
}

X11Display::X11Display(const QString& name)
{
    static std::once_flag installed;
    std::call_once(installed, [] {
        previousErrorHandler = XSetErrorHandler(&recordError);
        // The per-display exit handler below decides what a lost server means; this one only
        // keeps Xlib from printing a fatal-looking message for a connection we handle.
        XSetIOErrorHandler(&quietIOError);
    });
    const QByteArray displayName = name.toLocal8Bit();
    m_display = XOpenDisplay(name.isEmpty() ? nullptr : displayName.constData());
    if (!m_display) {
        return;
    }
    // Xlib keeps `this`, so the object must stay at its address until the display is closed.
    XSetIOErrorExitHandler(m_display, &X11Display::onConnectionLost, this);
    std::lock_guard lock(ourDisplaysLock);
    ourDisplays.insert(m_display);
}

X11Display::~X11Display()
{
    if (!m_display) {
        return;
    }
    {
        std::lock_guard lock(ourDisplaysLock);
        ourDisplays.erase(m_display);
    }
    const std::lock_guard closing(extensionLock());
    XCloseDisplay(m_display);
}

bool X11Display::sync()
{
    if (!m_display || m_broken) {
        return false;
    }
    // On a lost connection the exit handler returns and so does XSync, hence the second look at
    // the flag.
    XSync(m_display, False);
    return !m_broken;
}

unsigned long X11Display::parentOf(unsigned long window) const
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned int count = 0;
    // The root's parent is None, so a walk up the tree ends there.
    if (!m_display || !XQueryTree(m_display, window, &root, &parent, &children, &count)) {
        return None;
    }
    if (children) {
        XFree(children);
    }
    return parent;
}

int X11Display::takeLastError()
{
    const int error = lastError;
    lastError = 0;
    return error;
}

void X11Display::onConnectionLost(_XDisplay*, void* self)
{
    static_cast<X11Display*>(self)->m_broken = true;
}

}  // namespace vocalith
