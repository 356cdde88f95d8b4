/*
 * Holds the clipboard through an unmapped window and answers other clients' requests for it on a
 * dedicated thread. That thread's loop alternates between X events and commands queued by the
 * public methods, which wait for the result. Taking the clipboard stores the formats to serve;
 * each later request is answered from them. Text deliveries advance counters under the lock and
 * signal a condition variable, on which the wait methods sleep. A caller reads a counter first,
 * triggers the paste, then waits for the counter to pass that value, so a delivery in between is
 * not missed.
 */
#include "desktop/x11/X11ClipboardOwner.h"

#include "core/SystemLog.h"
#include "desktop/RunOnOwnerThread.h"
#include "desktop/x11/X11ClipboardReader.h"
#include "desktop/x11/X11Display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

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
    explicit Impl(const QString& name) : display(name), displayName(name) {}

    X11Display display;
    Window window = None;
    QString displayName;
    Atom clipboard = None, targets = None;
    // The loop polls the read end, wake[0], beside the X socket; post() writes to wake[1].
    int wake[2] = {-1, -1};
    std::thread thread;

    mutable std::mutex lock;
    mutable std::condition_variable changed;
    std::deque<std::function<void()>> commands;
    bool stopping = false;
    // Owner thread's state, read by others under `lock`.
    bool owning = false;
    QList<Format> served;
    // Counts each text delivery, the compositor copy's included, while requestCount leaves the
    // copier's out.
    long transferCount = 0;
    long requestCount = 0;
    long lastServedRequest = 0;
    // The window of the compositor's copy: the first to read a new content (mutter reads it at
    // once for its Wayland clients), and it may read again later. Its reads are never the
    // application's paste.
    Window copier = 0;
    // Set by each take() and cleared by the first text delivery after it, whose requestor becomes
    // the copier.
    bool awaitingCopy = false;

    // The command is queued before the byte is written, so the thread finds it when it wakes. If
    // the pipe is full the write fails without harm, because the unread bytes already wake the
    // poll.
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

    // Runs until `stopping` is set or the display breaks. Whatever touches the X connection after
    // setup runs from here, as an event or as a command.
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
                // Swapping the queue out lets commands run without the lock. They need that:
                // take() and release() lock the same non-recursive mutex themselves.
                todo.swap(commands);
            }
            for (auto& command : todo) {
                command();
            }
            XFlush(dpy);
            // A command that made a round trip may have left events in Xlib's queue, where poll
            // cannot see them. Going round again handles them before the thread sleeps.
            if (!todo.empty() || XPending(dpy) > 0) {
                continue;
            }
            pollfd fds[2] = {{ConnectionNumber(dpy), POLLIN, 0}, {wake[0], POLLIN, 0}};
            if (::poll(fds, 2, 1000) > 0 && (fds[1].revents & POLLIN)) {
                char buffer[64];
                // One read may leave bytes behind after more than 64 posts; they only cause
                // another wake, since a single pass takes the whole command queue.
                [[maybe_unused]] const ssize_t drained = ::read(wake[0], buffer, sizeof buffer);
            }
            if (display.isBroken()) {
                std::lock_guard guard(lock);
                owning = false;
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
            // Another client has taken the clipboard, so the stored formats no longer describe it
            // and are dropped.
            if (event.xselectionclear.selection == clipboard) {
                std::lock_guard guard(lock);
                owning = false;
                served.clear();
            }
            break;
        default:
            break;
        }
    }

    QByteArray nameOf(Atom atom) const
    {
        char* name = XGetAtomName(display.get(), atom);
        const QByteArray result = name ? QByteArray(name) : QByteArray();
        if (name) {
            XFree(name);
        }
        return result;
    }

    // The largest property one request can set (BIG-REQUESTS where the server has it).
    qsizetype largestProperty() const
    {
        // The limit is counted in four-byte words, and the extended call gives 0 without
        // BIG-REQUESTS. The 64 bytes leave room for the request's own header: 65535 words give
        // 262140 - 64 = 262076 bytes of data.
        const long words = XExtendedMaxRequestSize(display.get()) > 0 ? XExtendedMaxRequestSize(display.get())
                                                                      : XMaxRequestSize(display.get());
        return qsizetype(words) * 4 - 64;
    }

    // Each request gets a SelectionNotify, even one that cannot be met: the reply's property
    // starts as None, which means refusal, and is set only once the data has been stored on the
    // requestor's window.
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
        // Older clients may send no property; by ICCCM convention the target atom then serves as
        // its name.
        const Atom property = request.property != None ? request.property : request.target;
        QList<Format> formats;
        bool owned = false;
        {
            // Works on a copy, so the lock is not held during the X calls below.
            std::lock_guard guard(lock);
            owned = owning;
            formats = served;
        }
        bool text = false;
        if (owned && request.selection == clipboard) {
            if (request.target == targets) {
                // Xlib takes format 32 data as an array of longs, which is what Atom is, so the
                // vector can be passed as it stands.
                std::vector<Atom> offered{targets};
                for (const Format& format : formats) {
                    offered.push_back(XInternAtom(dpy, format.type.constData(), False));
                }
                XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(offered.data()), int(offered.size()));
                reply.property = property;
            } else {
                const QByteArray asked = nameOf(request.target);
                const auto found =
                    std::find_if(formats.cbegin(), formats.cend(), [&](const Format& f) { return f.type == asked; });
                if (found != formats.cend() && found->data.size() <= largestProperty()) {
                    // A format that carries its own encoding is handed out under that type.
                    // Otherwise text is labelled UTF8_STRING and anything else with the target
                    // asked for.
                    const Atom encoding =
                        found->encoding.isEmpty()
                            ? (PasteClipboard::isTextType(asked) ? XInternAtom(dpy, "UTF8_STRING", False)
                                                                 : request.target)
                            : XInternAtom(dpy, found->encoding.constData(), False);
                    XChangeProperty(dpy, request.requestor, property, encoding, 8, PropModeReplace,
                                    reinterpret_cast<const unsigned char*>(found->data.constData()),
                                    static_cast<int>(found->data.size()));
                    reply.property = property;
                    text = PasteClipboard::isTextType(asked);
                } else if (found != formats.cend()) {
                    // The property is still None here, so the requestor sees a refusal rather than
                    // truncated data.
                    clipboardLog().info(u"A format of the clipboard is too large to hand over at once: %1",
                                        {pub(QString::fromUtf8(asked))});
                }
            }
        }
        // Sent after the property is written, because the requestor reads the property as soon as
        // this event arrives.
        XSendEvent(dpy, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
        XFlush(dpy);
        // Listing the targets or handing over a non-text format is not counted.
        if (text) {
            std::lock_guard guard(lock);
            ++transferCount;
            // Example after a fresh take(), counters at 0: window A reads first and becomes the
            // copier, so transferCount is 1 and requestCount 0. Window B then reads, giving 2 and
            // 1, with lastServedRequest 1. If A reads again, transferCount is 3 and the other two
            // stay at 1.
            if (awaitingCopy) {
                awaitingCopy = false;
                copier = request.requestor;
            } else if (request.requestor != copier) {
                lastServedRequest = ++requestCount;
            }
            changed.notify_all();
        }
    }

    // Takes the clipboard with `formats` (on the owner thread).
    bool take(QList<Format> formats)
    {
        Display* dpy = display.get();
        {
            std::lock_guard guard(lock);
            served = std::move(formats);
            owning = true;
            awaitingCopy = true;
        }
        XSetSelectionOwner(dpy, clipboard, window, CurrentTime);
        // XSetSelectionOwner reports no result, so the owner is read back to learn whether the
        // claim held.
        const bool owned = XGetSelectionOwner(dpy, clipboard) == window;
        if (!owned) {
            std::lock_guard guard(lock);
            owning = false;
        }
        return owned;
    }
};

X11ClipboardOwner* X11ClipboardOwner::forDisplay(const QString& displayName)
{
    static std::mutex registryLock;
    static auto* registry = new std::map<QString, X11ClipboardOwner*>;  // kept for the process's life
    // Held while the owner is built, so two threads asking for one display at the same time get
    // the same owner.
    std::lock_guard guard(registryLock);
    auto found = registry->find(displayName);
    if (found != registry->end()) {
        return found->second;
    }
    auto* owner = new X11ClipboardOwner(displayName);
    // A failed setup leaves `d` null. The owner is not registered, so a later call tries again.
    if (!owner->d) {
        delete owner;
        return nullptr;
    }
    (*registry)[displayName] = owner;
    return owner;
}

// Sets everything up in a local Impl and moves it into `d` as the last step, so a non-null `d`
// means the window, the atoms, the pipe and the thread all exist.
X11ClipboardOwner::X11ClipboardOwner(const QString& displayName)
{
    auto impl = std::make_unique<Impl>(displayName);
    // Non-blocking ends keep post() and the loop's drain from stalling, and close-on-exec keeps
    // the pipe out of programs the process starts.
    if (!impl->display.isOpen() || ::pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        return;
    }
    Display* dpy = impl->display.get();
    impl->window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(dpy, impl->window, PropertyChangeMask);
    impl->clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    impl->targets = XInternAtom(dpy, "TARGETS", False);
    if (!impl->display.sync()) {
        return;
    }
    // The thread keeps a plain pointer, which stays valid when the unique_ptr is moved into `d`,
    // as the Impl itself does not move.
    Impl* raw = impl.get();
    impl->thread = std::thread([raw] { raw->loop(); });
    // An owner serves its display for the process's life (see forDisplay): its thread ends only
    // when the display goes, and nothing waits for it then.
    impl->thread.detach();
    d = std::move(impl);
}

X11ClipboardOwner::~X11ClipboardOwner()
{
    // This is the owner forDisplay() deletes after a failed setup; it has no thread to stop.
    if (!d) {
        return;
    }
    {
        std::lock_guard guard(d->lock);
        d->stopping = true;
    }
    d->post([] {});
    if (d->thread.joinable()) {
        d->thread.join();
        ::close(d->wake[0]);
        ::close(d->wake[1]);
    }
}

PasteClipboard::Snapshot X11ClipboardOwner::save(int timeoutMs)
{
    {
        std::lock_guard guard(d->lock);
        // Our own content is at hand. Reading it back through X would also be served by our thread
        // and counted as a text delivery.
        if (d->owning) {
            return Snapshot{true, true, d->served, {}};
        }
    }
    return readX11Clipboard(d->displayName, timeoutMs);
}

bool X11ClipboardOwner::own(const QString& text)
{
    // Only the targets whose bytes say what they are: an owner that offers STRING must give
    // Latin-1 there, and a client (or the compositor's bridge to Wayland) that takes it gets
    // every other character wrong.
    static const QList<QByteArray> textTypes = {"UTF8_STRING", "text/plain;charset=utf-8"};
    bool owned = false;
    d->run([this, &text, &owned] { owned = d->take(pasteFormats(text, textTypes)); });
    return owned;
}

bool X11ClipboardOwner::restore(const Snapshot& saved)
{
    // Nothing was held when the snapshot was taken, so the clipboard is given up instead of being
    // filled.
    if (!saved.held) {
        release();
        return true;
    }
    bool owned = false;
    d->run([this, &saved, &owned] { owned = d->take(saved.formats); });
    return owned;
}

void X11ClipboardOwner::release()
{
    d->run([this] {
        Display* dpy = d->display.get();
        std::lock_guard guard(d->lock);
        // Another client may have taken the clipboard while its SelectionClear still waits in our
        // queue. Setting the owner to None without asking would then wipe that client's content.
        if (d->owning && XGetSelectionOwner(dpy, d->clipboard) == d->window) {
            XSetSelectionOwner(dpy, d->clipboard, None, CurrentTime);
        }
        d->owning = false;
        d->served.clear();
    });
}

long X11ClipboardOwner::requests() const
{
    std::lock_guard guard(d->lock);
    return d->requestCount;
}

bool X11ClipboardOwner::waitForTransferAskedAfter(long asked, int timeoutMs) const
{
    std::unique_lock guard(d->lock);
    // With `asked` at 2, this returns true once request 3 has been served, at once if that has
    // already happened. Reads by the copier do not advance the number.
    return d->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [this, asked] { return d->lastServedRequest > asked; });
}

long X11ClipboardOwner::transfers() const
{
    std::lock_guard guard(d->lock);
    return d->transferCount;
}

bool X11ClipboardOwner::waitForTransfer(long seen, int timeoutMs) const
{
    std::unique_lock guard(d->lock);
    // Unlike the wait above, this one is also satisfied by a read of the compositor's copier.
    return d->changed.wait_for(guard, std::chrono::milliseconds(timeoutMs),
                               [this, seen] { return d->transferCount > seen; });
}

}  // namespace vocalith
