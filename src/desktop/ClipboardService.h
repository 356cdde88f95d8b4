#pragma once

#include "core/DesktopInterfaces.h"

namespace vocalith {

// Puts plain text on the clipboard. The clipboard belongs to the GUI thread: a call from any
// other thread is handed over to it without waiting. The application keeps owning the text
// while it runs (there may be no clipboard manager to take it over).
class ClipboardService : public ClipboardWriting {
public:
    void write(const QString& text) override;
};

}  // namespace vocalith
