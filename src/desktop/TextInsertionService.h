#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/x11/XTestTyper.h"

#include <optional>

namespace vocalith {

// Types text into the focused field of whichever application has the keyboard (X11, XTest).
// Called synchronously from the coordinator's thread; opens its own display connection per
// text, so it shares nothing with the UI thread.
class TextInsertionService : public TextInserting {
public:
    TextInsertionService() = default;
    explicit TextInsertionService(XTestTyper::Options options) : m_options(std::move(options)) {}

    // For a session without an X display: every text fails as XTest fails without one.
    static TextInsertionService withoutDisplay()
    {
        TextInsertionService service;
        service.m_options.reset();
        return service;
    }

    Result<void> insert(const QString& text) override;

private:
    std::optional<XTestTyper::Options> m_options = XTestTyper::Options{};
};

}  // namespace vocalith
