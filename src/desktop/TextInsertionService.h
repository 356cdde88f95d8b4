#pragma once

#include "core/DesktopInterfaces.h"

#include <QString>

#include <functional>

namespace vocalith {

// Types text into the focused field of whichever application has the keyboard, through the
// typing back end the desktop platform chose (XTest, a Wayland virtual keyboard). Called
// synchronously from the coordinator's thread; the back ends keep their own connections, so
// they share nothing with the UI thread.
class TextInsertionService : public TextInserting {
public:
    using Typer = std::function<Result<void>(const QString&)>;

    // `backEnd` names the back end in the log ("XTest").
    TextInsertionService(QString backEnd, Typer typer) : m_backEnd(std::move(backEnd)), m_typer(std::move(typer)) {}

    // For a session where no back end can type: every text fails with `reason`.
    static TextInsertionService unavailable(const QString& reason);

    Result<void> insert(const QString& text) override;

private:
    QString m_backEnd;
    Typer m_typer;
};

}  // namespace vocalith
