#pragma once

#include "core/DesktopInterfaces.h"

#include <functional>
#include <memory>

namespace vocalith {

// Answers whether text is selected in the focused field. The reading blocks on the
// accessibility bus, so it runs on the shared thread pool: never on the UI thread nor the
// coordinator's; the caller resumes on its own thread.
class AccessibilitySelectionDetector : public SelectionDetecting {
public:
    // Asked, on the same thread, when the reader saw no selection: why a selection may be there
    // that cannot be read, and what the person can do (empty when none can be).
    using UnreadableCheck = std::function<QString()>;

    AccessibilitySelectionDetector();  // the default reader
    explicit AccessibilitySelectionDetector(std::shared_ptr<FocusedSelectionReading> reader,
                                            UnreadableCheck unreadable = {});

    QCoro::Task<std::optional<QString>> detectSelectedText() override;
    QCoro::Task<SelectionDetection> detectSelection() override;

private:
    std::shared_ptr<FocusedSelectionReading> m_reader;
    UnreadableCheck m_unreadable;
};

}  // namespace vocalith
