#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/x11/XTestTyper.h"

namespace vocalith {

// Types text into the focused field of whichever application has the keyboard (X11, XTest).
// Called synchronously from the coordinator's thread; opens its own display connection per
// text, so it shares nothing with the UI thread.
class TextInsertionService : public TextInserting {
public:
    TextInsertionService() = default;
    explicit TextInsertionService(XTestTyper::Options options) : m_options(std::move(options)) {}

    Result<void> insert(const QString& text) override;

private:
    XTestTyper::Options m_options;
};

}  // namespace vocalith
