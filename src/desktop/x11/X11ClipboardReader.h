#pragma once

#include "desktop/PasteClipboard.h"

#include <QString>

namespace vocalith {

// Everything the CLIPBOARD selection of an X display holds, format by format, within one
// deadline: its TARGETS, then each target's bytes (large ones come in INCR steps), bounded by
// PasteClipboard::snapshotLimit. On a connection of its own, so it never waits on the thread
// that serves our own content.
PasteClipboard::Snapshot readX11Clipboard(const QString& displayName, int timeoutMs);

}  // namespace vocalith
