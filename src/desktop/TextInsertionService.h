#pragma once

#include "core/DesktopInterfaces.h"
#include "desktop/TypedTextConfirmation.h"

#include <QString>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalith {

// Types text into the focused field of whichever application has the keyboard, through the
// typing back end the desktop platform chose (XTest, a Wayland virtual keyboard). Called
// synchronously from the coordinator's thread; the back ends keep their own connections, so
// they share nothing with the UI thread. Control characters and invisible bidirectional
// controls are never typed nor put on the clipboard (typableText).
class TextInsertionService : public TextInserting {
public:
    // Types a text; when it stops part-way at a point where it knows what arrived, it sets
    // `rest` to the part not typed, as it would have been typed.
    using Typer = std::function<Result<void>(const QString& text, QString* rest)>;
    // A back end that cannot tell how far it got: after a failure the clipboard takes the text.
    using WholeTextTyper = std::function<Result<void>(const QString& text)>;

    // Whether a typed text is in the focused field (TypedTextConfirmation::check).
    using Confirmer = std::function<TypedTextConfirmation::Outcome(const QString& typed)>;

    // A back end that gets ready ahead of a text: the typer is handed what the preparer made
    // (null when nothing was prepared).
    using Preparer = std::function<std::unique_ptr<TypingPreparation>()>;
    using PreparedTyper = std::function<Result<void>(const QString& text, QString* rest, TypingPreparation* prepared)>;

    // `backEnd` names the back end in the log ("XTest").
    TextInsertionService(QString backEnd, Typer typer);
    TextInsertionService(QString backEnd, WholeTextTyper typer);
    TextInsertionService(QString backEnd, PreparedTyper typer, Preparer preparer)
        : m_backEnd(std::move(backEnd)), m_typer(std::move(typer)), m_preparer(std::move(preparer))
    {
    }

    // For a session where no back end can type: every text fails with `reason`.
    static TextInsertionService unavailable(const QString& reason);

    // Each typed text is then read back from the field where it can be: a text that did not
    // arrive as typed fails (the whole text goes to the clipboard), and the log says which texts
    // were typed but could not be confirmed.
    void setConfirmer(Confirmer confirmer) { m_confirmer = std::move(confirmer); }

    Result<void> insert(const QString& text) override { return insertPrepared(text, nullptr); }
    std::unique_ptr<TypingPreparation> prepare() override { return m_preparer ? m_preparer() : nullptr; }
    Result<void> insertPrepared(const QString& text, std::unique_ptr<TypingPreparation> prepared) override;
    QString clipboardText(const QString& text) const override;

private:
    Result<void> confirm(const QString& typable) const;

    QString m_backEnd;
    PreparedTyper m_typer;
    Preparer m_preparer;
    Confirmer m_confirmer;
    // The text of the last failed insert and what of it was not typed.
    struct LastRest {
        std::mutex lock;
        std::optional<std::pair<QString, QString>> rest;
    };
    std::unique_ptr<LastRest> m_last = std::make_unique<LastRest>();
};

}  // namespace vocalith
