#include "desktop/x11/X11ClipboardOwner.h"

#include "core/SystemLog.h"
#include "desktop/RunOnOwnerThread.h"
#include "desktop/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vocalith {

namespace {

const SystemLog& clipboardLog()
{
    static const SystemLog log(QStringLiteral("X11ClipboardOwner"));
    return log;
}

}  // namespace

// Xlib is used from the owner's thread only; other threads hand it commands and wait.
struct X11ClipboardOwner::Impl {
    explicit Impl(const QString& name) : display(name) {}

    X11Display display;
    Window window = None;
    Atom clipboard = None, targets = None, utf8 = None, text = None, textPlain = None, textPlainUtf8 = None,
         incr = None, property = None, timestamp = None;
    int wake[2] = {-1, -1};
    std::thread thread;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::deque<std::function<void()>> commands;
    bool stopping = false;
    // Owner thread's state, read by others under `lock`.
    bool owning = false;
    QByteArray served;  // UTF-8
    long transferCount = 0;
    long readGeneration = 0;  // which read the next SelectionNotify answers
    bool readDone = false;
    Content readResult;

    void post(std::function<void()> command)
    {
        {
            std::lock_guard guard(lock);
            commands.push_back(std::move(command));
        }
        const char byte = 1;
        [[maybe_unused]] const ssize_t written = ::write(wake[1], &byte, 1);
    }

    // Runs `command` on the owner thread and waits for it (see runOnOwnerThread).
    bool run(std::function<void()> command)
    {
        return runOnOwnerThread([this](std::function<void()> queued) { post(std::move(queued)); }, std::move(command),
                                std::chrono::seconds(2));
    }

    void loop()
    {
        Display* dpy = display.get();
        while (true) {
            while (XPending(dpy) > 0) {
                XEvent event;
                XNextEvent(dpy, &event);
                handle(event);
            }
            std::deque<std::function<void()>> todo;
            {
                std::lock_guard guard(lock);
                if (stopping) {
                    return;
                }
                todo.swap(commands);
            }
            for (auto& command : todo) {
                command();
            }
            XFlush(dpy);
            if (!todo.empty() || XPending(dpy) > 0) {
                continue;
            }
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN)) {
                char buffer[64];
                [[maybe_unused]] const ssize_t drained = ::read(wake[0], buffer, sizeof buffer);
            }
            if (display.isBroken()) {
                std::lock_guard guard(lock);
                owning = false;
                readDone = true;
                changed.notify_all();
                return;
            }
        }
    }

    void handle(const XEvent& event)
    {
        switch (event.type) {
        case SelectionRequest:
            answer(event.xselectionrequest);
            break;
        case SelectionClear:
            if (event.xselectionclear.selection == clipboard) {
                std::lock_guard guard(lock);
                owning = false;
                served.clear();
            }
            break;
        case SelectionNotify:
            finishRead(event.xselection);
            break;
        default:
            break;
        }
    }

    bool isTextTarget(Atom target) const
    {
        return target == utf8 || target == XA_STRING || target == text || target == textPlain ||
               target == textPlainUtf8;
    }

    void answer(const XSelectionRequestEvent& request)
    {
        Display* dpy = display.get();
        XSelectionEvent reply = {};
        reply.type = SelectionNotify;
        reply.display = dpy;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.time = request.time;
        reply.property = None;
        const Atom property = request.property != None ? request.property : request.target;
        QByteArray data;
        bool owned = false;
        {
            std::lock_guard guard(lock);
            owned = owning;
            data = served;
        }
        bool transferred = false;
        if (owned && request.selection == clipboard) {
            if (request.target == targets) {
                const Atom offered[] = {targets, timestamp, utf8, textPlainUtf8, textPlain, text, XA_STRING};
                XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered), std::size(offered));
                reply.property = property;
            } else if (isTextTarget(request.target)) {
                const QByteArray bytes = request.target == XA_STRING ? QString::fromUtf8(data).toLatin1() : data;
                XChangeProperty(dpy, request.requestor, property, request.target == XA_STRING ? XA_STRING : utf8, 8,
                                PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.constData()),
                                static_cast<int>(bytes.size()));
                reply.property = property;
                transferred = true;
            }
        }
        XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy);
        if (transferred) {
            std::lock_guard guard(lock);
            ++transferCount;
            changed.notify_all();
        }
    }

    void finishRead(const XSelectionEvent& notify)
    {
        Content content;
        if (notify.property != None) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0, remaining = 0;
            unsigned char* bytes = nullptr;
            if (XGetWindowProperty(display.get(), window, property, 0, 0x1000000, True, AnyPropertyType, &type, &format,
                                   &count, &remaining, &bytes) == Success &&
                type != incr && format == 8) {
                content.readable = true;
                content.text = QString::fromUtf8(reinterpret_cast<const char*>(bytes), static_cast<qsizetype>(count));
            }
            if (bytes) {
                XFree(bytes);
            }
        }
        std::lock_guard guard(lock);
        readResult = content;
        readDone = true;
        changed.notify_all();
    }
};

X11ClipboardOwner* X11ClipboardOwner::forDisplay(const QString& displayName)
{
    static std::mutex registryLock;
    static auto* registry = new std::map<QString, X11ClipboardOwner*>;  // kept for the process's life
    std::lock_guard guard(registryLock);
    auto found = registry->find(displayName);
    if (found != registry->end()) {
        return found->second;
    }
    auto* owner = new X11ClipboardOwner(displayName);
    if (!owner->d) {
        delete owner;
        return nullptr;
    }
    (*registry)[displayName] = owner;
    return owner;
}

X11ClipboardOwner::X11ClipboardOwner(const QString& displayName)
{
    auto impl = std::make_unique<Impl>(displayName);
    if (!impl->display.isOpen() || ::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    Display* dpy = impl->display.get();
    impl->window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, impl->window, PropertyChangeMask);
    impl->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    impl->targets = XInternAtom(dpy, "TARGETS", False);
    impl->utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    impl->text = XInternAtom(dpy, "TEXT", False);
    impl->textPlain = XInternAtom(dpy, "text/plain", False);
    impl->textPlainUtf8 = XInternAtom(dpy, "text/plain;charset=utf-8", False);
    impl->incr = XInternAtom(dpy, "INCR", False);
    impl->property = XInternAtom(dpy, "VOCALITH_CLIPBOARD", False);
    impl->timestamp = XInternAtom(dpy, "TIMESTAMP", False);
    if (!impl->display.sync()) {
        return;
    }
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->loop(); });
    d = std::move(impl);
}

X11ClipboardOwner::~X11ClipboardOwner()
{
    if (!d) {
        return;
    }
    {
        std::lock_guard guard(d->lock);
        d->stopping = true;
    }
    d->post([] {});
    d->thread.join();
    ::close(d->wake[0]);
    ::close(d->wake[1]);
}

X11ClipboardOwner::Content X11ClipboardOwner::read(int timeoutMs)
{
    {
        std::lock_guard guard(d->lock);
        if (d->owning) {
            return Content{true, QString::fromUtf8(d->served)};
        }
    }
    bool hasOwner = true;
    const bool ran = d->run([this, &hasOwner] {
        Display* dpy = d->display.get();
        if (XGetSelectionOwner(dpy, d->clipboard) == None) {
            hasOwner = false;
            return;
        }
        {
            std::lock_guard guard(d->lock);
            d->readDone = false;
            d->readResult = {};
        }
        XConvertSelection(dpy, d->clipboard, d->utf8, d->property, d->window, CurrentTime);
    });
    if (!ran) {
        return Content{};
    }
    if (!hasOwner) {
        return Content{true, std::nullopt};
    }
    std::unique_lock guard(d->lock);
    if (!d->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [this] { return d->readDone; })) {
        clipboardLog().info(u"The clipboard's owner did not answer within %1 ms", {pub(timeoutMs)});
        return Content{};
    }
    return d->readResult;
}

bool X11ClipboardOwner::own(const QString& text)
{
    bool owned = false;
    d->run([this, &text, &owned] {
        Display* dpy = d->display.get();
        {
            std::lock_guard guard(d->lock);
            d->served = text.toUtf8();
            d->owning = true;
        }
        XSetSelectionOwner(dpy, d->clipboard, d->window, CurrentTime);
        owned = XGetSelectionOwner(dpy, d->clipboard) == d->window;
        if (!owned) {
            std::lock_guard guard(d->lock);
            d->owning = false;
        }
    });
    return owned;
}

void X11ClipboardOwner::release()
{
    d->run([this] {
        Display* dpy = d->display.get();
        std::lock_guard guard(d->lock);
        if (d->owning && XGetSelectionOwner(dpy, d->clipboard) == d->window) {
            XSetSelectionOwner(dpy, d->clipboard, None, CurrentTime);
        }
        d->owning = false;
        d->served.clear();
    });
}

long X11ClipboardOwner::transfers() const
{
    std::lock_guard guard(d->lock);
    return d->transferCount;
}

bool X11ClipboardOwner::waitForTransfer(long seen, int timeoutMs) const
{
    std::unique_lock guard(d->lock);
    return d->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [this, seen] { return d->transferCount > seen; });
}

}  // namespace vocalith
