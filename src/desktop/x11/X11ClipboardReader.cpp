/*
 * Copies the current clipboard, format by format, into a snapshot through a connection and a
 * window made for the call. It asks the owner for its list of targets, then converts each in turn,
 * and each answer arrives as a property on that window. One deadline and one size budget cover the
 * whole read. A format that cannot be kept is noted in the snapshot's `lost` list with the reason,
 * and the others are still tried while time remains.
 */
#include "desktop/x11/X11ClipboardReader.h"

#include "desktop/x11/X11Display.h"

#include <QDeadlineTimer>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include <poll.h>

namespace vocalith {

namespace {

// Targets that name no content of their own: asking for them as data is meaningless or acts.
constexpr const char* metaTargets[] = {"TARGETS", "MULTIPLE",         "TIMESTAMP",       "SAVE_TARGETS",
                                       "DELETE",  "INSERT_SELECTION", "INSERT_PROPERTY", "_NET_WM_NAME"};

// Fetches one target at a time from a selection's owner. Answers all use the same property, so
// conversions must not overlap, and the deadline starts at construction and is shared by them all.
class Conversation {
public:
    Conversation(Display* dpy, Window window, Atom selection, int timeoutMs)
        : m_dpy(dpy), m_window(window), m_selection(selection), m_deadline(timeoutMs),
          m_property(XInternAtom(dpy, "VOCALITH_CLIPBOARD_SAVE", False)), m_incr(XInternAtom(dpy, "INCR", False))
    {
    }

    bool expired() const { return m_deadline.hasExpired(); }

    struct Answer {
        // Items of format 32 are packed here as four bytes each, whatever the size of long.
        QByteArray data;
        Atom type = None;
        int format = 0;
    };
    enum class Outcome { ok, refused, late, tooLarge };

    // The owner's answer for one target.
    Outcome convert(Atom target, qsizetype room, Answer* answer)
    {
        // Clears what an earlier conversion may have left, so that it is not read as this answer.
        XDeleteProperty(m_dpy, m_window, m_property);
        XConvertSelection(m_dpy, m_selection, target, m_property, m_window, CurrentTime);
        XEvent event;
        if (!waitFor(&event, [&](const XEvent& e) {
                return e.type == SelectionNotify && e.xselection.requestor == m_window &&
                       e.xselection.selection == m_selection;
            })) {
            return Outcome::late;
        }
        if (event.xselection.property == None) {
            return Outcome::refused;
        }
        // Also deletes the property, which is the signal an incremental owner waits for before it
        // sends its first piece.
        const std::optional<Answer> whole = take(room);
        if (!whole) {
            return Outcome::tooLarge;
        }
        if (whole->type != m_incr) {
            *answer = *whole;
            return Outcome::ok;
        }
        // Incremental: each deletion of the property asks the owner for the next piece; an empty
        // piece ends it.
        answer->data.clear();
        for (;;) {
            // Only new values count, since our own deletions raise PropertyNotify too. The notice
            // for the INCR property itself came before the SelectionNotify and was dropped by the
            // wait for that.
            if (!waitFor(&event, [&](const XEvent& e) {
                    return e.type == PropertyNotify && e.xproperty.window == m_window &&
                           e.xproperty.atom == m_property && e.xproperty.state == PropertyNewValue;
                })) {
                return Outcome::late;
            }
            // The budget covers the sum of the pieces: with room for 100 bytes and 60 collected, a
            // piece of 50 exceeds the 40 left and ends the transfer.
            const std::optional<Answer> piece = take(room - answer->data.size());
            if (!piece) {
                return Outcome::tooLarge;
            }
            if (piece->data.isEmpty()) {
                return Outcome::ok;
            }
            answer->data += piece->data;
            answer->type = piece->type;
            answer->format = piece->format;
        }
    }

private:
    // Reads the property and deletes it (which, in an incremental transfer, asks for more).
    std::optional<Answer> take(qsizetype room)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, remaining = 0;
        unsigned char* bytes = nullptr;
        // Asking for zero length returns no content but puts the property's full size in
        // `remaining`, so an oversized one is turned down before it is fetched.
        if (XGetWindowProperty(m_dpy, m_window, m_property, 0, 0, False, AnyPropertyType, &type, &format, &count,
                               &remaining, &bytes) != Success) {
            return Answer{};
        }
        if (bytes) {
            XFree(bytes);
        }
        if (qsizetype(remaining) > room) {
            XDeleteProperty(m_dpy, m_window, m_property);
            return std::nullopt;
        }
        Answer answer;
        // The length is in four-byte units, rounded up: 10 bytes give (10 + 3) / 4 = 3. The server
        // deletes the property only when nothing is left unread, so it has to be read whole.
        if (XGetWindowProperty(m_dpy, m_window, m_property, 0, long((remaining + 3) / 4), True, AnyPropertyType, &type,
                               &format, &count, &remaining, &bytes) == Success) {
            answer.type = type;
            answer.format = format;
            const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format / 8;
            if (bytes && format == 32) {
                // Xlib hands 32-bit items as longs; keep them as the 32-bit values they are.
                for (unsigned long i = 0; i < count; ++i) {
                    const quint32 value = quint32(reinterpret_cast<const long*>(bytes)[i]);
                    answer.data.append(reinterpret_cast<const char*>(&value), 4);
                }
            } else if (bytes) {
                answer.data = QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(count) * unit);
            }
        }
        if (bytes) {
            XFree(bytes);
        }
        return answer;
    }

    // Returns the first event that matches and throws away those before it, so a caller must not
    // need them later. False means the deadline passed or poll failed.
    template <typename Match> bool waitFor(XEvent* event, Match match)
    {
        for (;;) {
            while (XPending(m_dpy) > 0) {
                XNextEvent(m_dpy, event);
                if (match(*event)) {
                    return true;
                }
            }
            // Checked only after the queue is drained, so an answer that has already arrived still
            // counts at the deadline.
            if (m_deadline.hasExpired()) {
                return false;
            }
            pollfd ready{ConnectionNumber(m_dpy), POLLIN, 0};
            // Waits at least 1 ms, so a remainder that rounds down to 0 does not make the loop
            // spin.
            if (::poll(&ready, 1, int(std::max<qint64>(1, m_deadline.remainingTime()))) < 0) {
                return false;
            }
        }
    }

    Display* m_dpy;
    Window m_window;
    Atom m_selection;
    QDeadlineTimer m_deadline;
    Atom m_property;
    Atom m_incr;
};

QString atomName(Display* dpy, Atom atom)
{
    char* name = XGetAtomName(dpy, atom);
    const QString result = name ? QString::fromUtf8(name) : QString();
    if (name) {
        XFree(name);
    }
    return result;
}

}  // namespace

PasteClipboard::Snapshot readX11Clipboard(const QString& displayName, int timeoutMs)
{
    PasteClipboard::Snapshot snapshot;
    X11Display display(displayName);
    if (!display.isOpen()) {
        return snapshot;
    }
    Display* dpy = display.get();
    const Atom clipboard = XInternAtom(dpy, "CLIPBOARD", False);
    // From here an empty snapshot means an empty clipboard, not a display that could not be
    // opened.
    snapshot.answered = true;
    if (XGetSelectionOwner(dpy, clipboard) == None) {
        return snapshot;
    }
    snapshot.held = true;
    const Window window = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    // Incremental transfers announce each piece by PropertyNotify, which arrives only with this
    // mask.
    XSelectInput(dpy, window, PropertyChangeMask);
    Conversation conversation(dpy, window, clipboard, timeoutMs);

    QList<Atom> targets;
    Conversation::Answer listed;
    const Atom targetsAtom = XInternAtom(dpy, "TARGETS", False);
    // The 64 KiB allowed for the list hold 16384 atoms of four bytes.
    if (conversation.convert(targetsAtom, 64 * 1024, &listed) == Conversation::Outcome::ok && listed.format == 32) {
        for (qsizetype at = 0; at + 4 <= listed.data.size(); at += 4) {
            quint32 value = 0;
            // take() packed the atoms as 32-bit values in a byte array; memcpy reads them whatever
            // their alignment.
            std::memcpy(&value, listed.data.constData() + at, 4);
            targets.append(Atom(value));
        }
    } else {
        // An owner that lists nothing may still give text.
        targets.append(XInternAtom(dpy, "UTF8_STRING", False));
        snapshot.lost.append(QStringLiteral("the list of formats (the owner did not give it)"));
    }

    qsizetype total = 0;
    QList<Atom> done;
    for (const Atom target : targets) {
        const QString name = atomName(dpy, target);
        const QByteArray type = name.toUtf8();
        // Skips atoms without a name, targets listed twice and those that carry no content.
        if (name.isEmpty() || done.contains(target) ||
            std::any_of(std::begin(metaTargets), std::end(metaTargets),
                        [&](const char* meta) { return type == meta; })) {
            continue;
        }
        done.append(target);
        // Past the deadline the remaining targets are listed as lost without being asked for, so
        // an overdue answer to one cannot be mistaken for the next.
        if (conversation.expired()) {
            snapshot.lost.append(QStringLiteral("%1 (not given within %2 ms)").arg(name).arg(timeoutMs));
            continue;
        }
        Conversation::Answer answer;
        // Each format may use only what the earlier ones left of the limit. One that is too large
        // adds nothing to the total, so a smaller one after it can still fit.
        switch (conversation.convert(target, PasteClipboard::snapshotLimit - total, &answer)) {
        case Conversation::Outcome::ok:
            // The snapshot has no field for the item size, so only plain bytes are kept.
            if (answer.format != 8) {
                snapshot.lost.append(QStringLiteral("%1 (not a byte string)").arg(name));
                break;
            }
            total += answer.data.size();
            // The type the owner answered with is stored beside the target's name, because the two
            // can differ.
            snapshot.formats.append({type, answer.data, atomName(dpy, answer.type).toUtf8()});
            break;
        case Conversation::Outcome::refused:
            snapshot.lost.append(QStringLiteral("%1 (the owner refused it)").arg(name));
            break;
        case Conversation::Outcome::late:
            snapshot.lost.append(QStringLiteral("%1 (not given within %2 ms)").arg(name).arg(timeoutMs));
            break;
        case Conversation::Outcome::tooLarge:
            snapshot.lost.append(
                QStringLiteral("%1 (larger than the %2 MiB kept)").arg(name).arg(PasteClipboard::snapshotLimit >> 20));
            break;
        }
    }
    XDestroyWindow(dpy, window);
    display.sync();
    return snapshot;
}

}  // namespace vocalith
