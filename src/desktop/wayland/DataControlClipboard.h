#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/PasteClipboard.h"

#include <QString>

#include <memory>
#include <mutex>
#include <optional>

namespace vocalith {

class DataControlOwner;

// The clipboard of a Wayland session set without a window, through the data-control protocol
// (ext_data_control_v1, or zwlr_data_control_manager_v1 on wlroots and KDE). A thread of its
// own, on a connection of its own, hands the text to every application that pastes it for as
// long as the process runs. When the process ends still holding the clipboard, a small keeper
// process (`vocalith-desktop keep-clipboard`) takes the text over and holds it until something
// else is copied, so the text outlives the application as a copied text does.
// As the clipboard typing pastes from, it also saves and puts back every format the clipboard
// holds, and counts the applications' reads of what it serves.
class DataControlClipboard : public ClipboardWriting, public PasteClipboard {
public:
    struct Options {
        QString displayName;    // empty: $WAYLAND_DISPLAY
        QString keeperProgram;  // the program run as `PROGRAM keep-clipboard`; empty: no keeper
    };

    explicit DataControlClipboard(Options options);
    ~DataControlClipboard() override;

    void write(const QString& text) override;

    Snapshot save(int timeoutMs) override;
    bool own(const QString& text) override;
    bool restore(const Snapshot& saved) override;
    void release() override;
    long transfers() const override;
    bool waitForTransfer(long seen, int timeoutMs) const override;
    long requests() const override;
    bool waitForTransferAskedAfter(long asked, int timeoutMs) const override;
    bool compositorCopiesNewContent() const override { return false; }

    // The data-control protocol the compositor offers ("ext_data_control_v1",
    // "zwlr_data_control_manager_v1"); empty (and `reason`) when it offers none.
    static QString protocol(const QString& displayName, QString* reason = nullptr);

    // The keeper: holds the formats framed by encodeFormats as the clipboard until another
    // client replaces it or the compositor goes; the exit status of `vocalith-desktop keep-clipboard`.
    static int keep(const QByteArray& framedFormats, const QString& displayName = {});
    // The formats as the keeper reads them on its standard input, and back; none when malformed.
    static QByteArray encodeFormats(const QList<Format>& formats);
    static std::optional<QList<Format>> decodeFormats(const QByteArray& framed);

    // vocalith-desktop beside this program when this program is it; empty otherwise.
    static QString thisProgramAsKeeper();

private:
    DataControlOwner& owner();

    Options m_options;
    std::once_flag m_ownerMade;
    std::shared_ptr<DataControlOwner> m_owner;  // made at the first write: probes and the doctor start no thread
};

}  // namespace vocalith
