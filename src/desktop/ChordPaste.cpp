#include "desktop/ChordPaste.h"

#include "core/SystemLog.h"
#include "desktop/TypedTextConfirmation.h"
#include "desktop/wayland/DataControlClipboard.h"
#include "desktop/x11/X11ClipboardOwner.h"

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace vocalith {

namespace {

const SystemLog& pasteLog()
{
    static const SystemLog log(QStringLiteral("ChordPaste"));
    return log;
}

}  // namespace

PasteClipboard* ChordPaste::sessionClipboard(const QString& waylandDisplay, const QString& x11Display)
{
    if (!waylandDisplay.isEmpty()) {
        static std::mutex lock;
        static std::map<QString, std::unique_ptr<DataControlClipboard>> clipboards;  // for the process's life
        const std::lock_guard guard(lock);
        auto found = clipboards.find(waylandDisplay);
        if (found == clipboards.end()) {
            std::unique_ptr<DataControlClipboard> made;
            if (!DataControlClipboard::protocol(waylandDisplay).isEmpty()) {
                made = std::make_unique<DataControlClipboard>(
                    DataControlClipboard::Options{waylandDisplay, DataControlClipboard::thisProgramAsKeeper()});
            }
            found = clipboards.emplace(waylandDisplay, std::move(made)).first;
        }
        if (found->second) {
            return found->second.get();
        }
    }
    return x11Display.isEmpty() ? nullptr : X11ClipboardOwner::forDisplay(x11Display);
}

QString ChordPaste::offer(const QString& text, const std::function<QString()>& sendChord)
{
    if (!m_clipboard) {
        return QStringLiteral("no clipboard to paste from");
    }
    if (!m_saved) {
        m_saved = m_clipboard->save(m_timing.saveMs);
        for (const QString& lost : m_saved->lost) {
            pasteLog().error(u"A format of the clipboard cannot be put back after the paste: %1", {pub(lost)});
        }
    }
    const long before = m_clipboard->transfers();
    if (!m_clipboard->own(text)) {
        return QStringLiteral("the clipboard could not be taken");
    }
    // mutter keeps a copy of every new clipboard content (so that it outlives its owner) and
    // reads it once it has made us the owner for its Wayland clients: that read is not the
    // application's paste, and a paste chord before it would paste the old content (and the late
    // copy would pass for the paste). On a busy desktop it can take a while. Without that copy
    // the chord is not sent: the text goes to the clipboard fallback instead.
    if (m_clipboard->compositorCopiesNewContent() && !m_clipboard->waitForTransfer(before, m_timing.copyMs)) {
        return QStringLiteral("the desktop did not take the clipboard within %1 ms").arg(m_timing.copyMs);
    }
    // Only a read asked for after the chord is the paste: a clipboard manager that reads every
    // new content as it comes (and ignores the transient hint) reads before it.
    m_requestsBefore = m_clipboard->requests();
    m_waiting = true;
    m_offered = text;
    return sendChord();
}

QString ChordPaste::waitTaken()
{
    if (!m_waiting) {
        return {};
    }
    m_waiting = false;
    if (!m_clipboard->waitForTransferAskedAfter(m_requestsBefore, m_timing.takeMs)) {
        return QStringLiteral("the application did not take the pasted text within %1 ms").arg(m_timing.takeMs);
    }
    // The application has the text; give it the time to insert it before the next keys.
    std::this_thread::sleep_for(std::chrono::milliseconds(m_timing.settleMs));
    if (m_timing.showMs > 0) {
        // Whatever it says, the whole text is read back once typed.
        TypedTextConfirmation(TypedTextConfirmation::Options{m_timing.showMs, 20}).check(m_offered);
    }
    return {};
}

void ChordPaste::restore()
{
    if (!m_saved || !m_clipboard) {
        return;
    }
    if (!m_saved->answered) {
        pasteLog().error(u"The clipboard could not be read before the paste; it is left empty");
        m_clipboard->release();
    } else if (!m_clipboard->restore(*m_saved)) {
        pasteLog().error(u"The clipboard could not be taken back after the paste");
    }
    m_saved.reset();
}

}  // namespace vocalith
