#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace vocalith {

// A clipboard that typing takes for one paste and gives back: everything it holds now (every
// format, so an image, a file list or a rich text comes back as it was), taking it with a text,
// putting the saved content back, and a count of the applications' reads of what we serve, so
// that the typer knows when its own paste has been taken. The X11 selection owner (XWayland,
// GNOME) and the data-control clipboard (KDE, wlroots) are the two.
class PasteClipboard {
public:
    // One format the clipboard offered: its type (a MIME type, or an X11 target name) and its
    // bytes as the owner gave them; `encoding` is the X11 property type the owner answered with
    // (UTF8_STRING, STRING, ATOM...), empty on Wayland.
    struct Format {
        QByteArray type;
        QByteArray data;
        QByteArray encoding = {};
    };
    struct Snapshot {
        bool answered = false;  // false: the clipboard could not be asked at all
        bool held = false;      // somebody owned the clipboard
        QList<Format> formats;  // in the order offered
        QStringList lost;       // the offered types that could not be kept, each with why
    };

    // What a saved clipboard may hold in all; formats beyond it are not kept (and named in `lost`).
    static constexpr qsizetype snapshotLimit = 64 * 1024 * 1024;
    // The type that tells clipboard managers not to keep or show a content (KDE's Klipper, and
    // the managers that follow it, as password managers use it); its value is "secret".
    static constexpr const char* transientHintType = "x-kde-passwordManagerHint";

    virtual ~PasteClipboard() = default;
    // Every format the clipboard holds now, read within `timeoutMs` in all.
    virtual Snapshot save(int timeoutMs) = 0;
    // Takes the clipboard with `text` for one paste, marked as transient for clipboard managers;
    // false when the compositor or server did not make us its owner.
    virtual bool own(const QString& text) = 0;
    // Puts a saved content back: its formats as they were, or an empty clipboard when nobody held it.
    virtual bool restore(const Snapshot& saved) = 0;
    // Gives the clipboard up (it is then empty) when we hold it.
    virtual void release() = 0;
    // How many reads of our text have completed so far (the transient hint is not counted).
    virtual long transfers() const = 0;
    // Waits until more than `seen` transfers completed; false after `timeoutMs`.
    virtual bool waitForTransfer(long seen, int timeoutMs) const = 0;
    // How many reads of our text have been asked for so far, finished or not.
    virtual long requests() const = 0;
    // Waits until a read of our text that was asked for after the first `asked` requests has
    // completed: a paste the typer caused, not a read that began before its paste chord.
    virtual bool waitForTransferAskedAfter(long asked, int timeoutMs) const = 0;
    // Whether the compositor reads every new content at once for a copy of its own (mutter
    // keeps one for XWayland's clipboard), a read that is not the application's paste.
    virtual bool compositorCopiesNewContent() const = 0;

    // `text` as UTF-8 in each of `textTypes`: a copied text, the person's to keep.
    static QList<Format> textFormats(const QString& text, const QList<QByteArray>& textTypes);
    // Our paste content: the text formats and the transient hint.
    static QList<Format> pasteFormats(const QString& text, const QList<QByteArray>& textTypes);
    // Whether a type is one a paste of text is read in (the reads we count).
    static bool isTextType(const QByteArray& type);
};

}  // namespace vocalith
