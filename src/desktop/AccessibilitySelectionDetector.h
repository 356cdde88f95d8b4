#pragma once

#include "core/DesktopInterfaces.h"

#include <memory>

namespace vocalith {

// Answers whether text is selected in the focused field. The reading blocks on the
// accessibility bus, so it runs on the shared thread pool: never on the UI thread nor the
// coordinator's; the caller resumes on its own thread.
class AccessibilitySelectionDetector : public SelectionDetecting {
public:
    AccessibilitySelectionDetector();  // the default reader
    explicit AccessibilitySelectionDetector(std::shared_ptr<FocusedSelectionReading> reader);

    QCoro::Task<std::optional<QString>> detectSelectedText() override;

private:
    std::shared_ptr<FocusedSelectionReading> m_reader;
};

}  // namespace vocalith
