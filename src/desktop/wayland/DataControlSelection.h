#pragma once

#include "desktop/PasteClipboard.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace vocalith {

class WaylandConnection;

// The clipboard of one seat, held through one edition of the data-control protocol
// (ext_data_control_v1, or zwlr_data_control_manager_v1). Used by one thread.
class DataControlSelection {
public:
    virtual ~DataControlSelection() = default;
    // Offers `formats` as the clipboard.
    virtual void set(QList<PasteClipboard::Format> formats) = 0;
    // Empties the clipboard when we hold it.
    virtual void clear() = 0;
    virtual bool owned() const = 0;
    virtual const QList<PasteClipboard::Format>& ownFormats() const = 0;
    // Whether another client holds the clipboard (an offer is there).
    virtual bool othersHold() const = 0;
    // The types the holder offers, in the order offered.
    virtual QList<QByteArray> offeredTypes() const = 0;
    // Asks the holder for one type on a pipe; the read end, or -1.
    virtual int receive(const QByteArray& type) = 0;

    // Called on the owning thread when a client asks for a type of ours; returns a number it
    // is given back in `onServed` once the whole content went out.
    std::function<long(const QByteArray& type)> onRequested;
    std::function<void(const QByteArray& type, long request)> onServed;

    // The seat's clipboard through the edition the compositor offers; null (and `problem`) when
    // it offers none.
    static std::unique_ptr<DataControlSelection> open(WaylandConnection& connection, QString* problem);
    // The edition the compositor offers ("ext_data_control_v1", "zwlr_data_control_manager_v1");
    // empty (and `problem`) when none.
    static QString protocolOf(WaylandConnection& connection, QString* problem);
};

// Waits for the compositor or a wake-up on `wakeFd` (-1: none); dispatches what came. False when
// the connection broke.
bool waitAndDispatch(WaylandConnection& connection, int wakeFd, int timeoutMs);

}  // namespace vocalith
