/*
 * Types text into the focused field through a typer supplied by a back end, and remembers what is
 * left over when that fails. insertPrepared runs the typer, lets an optional confirmer read the
 * result back, then records the remainder under a lock. clipboardText later returns that
 * remainder, so a caller can offer on the clipboard just what is still missing. The simpler
 * constructors wrap their typers until they fit the fullest form, so there is one path for all of
 * them.
 */
#include "desktop/TextInsertionService.h"

#include "core/SystemLog.h"
#include "desktop/DesktopErrors.h"
#include "desktop/TypingPlanner.h"

namespace vocalith {

// This kind of typer has no use for a preparation, so the wrapper drops that argument and the
// preparer stays empty.
TextInsertionService::TextInsertionService(QString backEnd, Typer typer)
    : TextInsertionService(std::move(backEnd),
                           PreparedTyper([typer = std::move(typer)](const QString& text, QString* rest,
                                                                    TypingPreparation*) { return typer(text, rest); }),
                           Preparer())
{
}

// A whole-text typer cannot say how far it got. The wrapper leaves the remainder untouched, so
// after a failure it is still the entire typable text.
TextInsertionService::TextInsertionService(QString backEnd, WholeTextTyper typer)
    : TextInsertionService(std::move(backEnd),
                           Typer([typer = std::move(typer)](const QString& text, QString*) { return typer(text); }))
{
}

// Gives a service whose typer fails each time with the given reason, so callers need no separate
// case for a missing back end.
TextInsertionService TextInsertionService::unavailable(const QString& reason)
{
    return TextInsertionService(QStringLiteral("none"), WholeTextTyper([reason](const QString&) -> Result<void> {
                                    return makeError(TextInsertionServiceError::accessibilityPermissionMissing, reason);
                                }));
}

Result<void> TextInsertionService::insertPrepared(const QString& text, std::unique_ptr<TypingPreparation> prepared)
{
    const QString typable = typableText(text);
    // Nothing to type counts as success; the remainder of an earlier failure is kept in this case.
    if (typable.isEmpty()) {
        return {};
    }
    // Starts as the whole text, the right answer for a typer that fails without reporting
    // progress. One that does report shortens it: if "hello world" stops after "hello ", it can
    // leave "world".
    QString rest = typable;
    Result<void> result = m_typer(text, &rest, prepared.get());
    if (result.ok() && m_confirmer) {
        result = confirm(typable);
        if (!result.ok()) {
            rest = typable;  // what arrived instead is not known: the whole text goes
        }
    }
    {
        // The lock covers only the record, not the typing or the logging. Success clears it, so an
        // old remainder cannot turn up later.
        std::lock_guard guard(m_last->lock);
        m_last->rest.reset();
        if (!result.ok()) {
            m_last->rest.emplace(text, rest);
        }
    }
    if (!result.ok()) {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        // Logs counts, not the text itself. They are code points: an emoji stored as two UTF-16
        // units counts as one character.
        log.error(u"Typing through %1 failed: %2 (%3); %4 of %5 characters left for the clipboard",
                  {pub(m_backEnd), pub(result.error().description), pub(result.error().message),
                   pub(qint64(rest.toUcs4().size())), pub(qint64(typable.toUcs4().size()))});
    }
    return result;
}

Result<void> TextInsertionService::confirm(const QString& typable) const
{
    static const SystemLog log(QStringLiteral("TextInsertionService"));
    const qint64 characters = typable.toUcs4().size();
    switch (m_confirmer(typable)) {
    case TypedTextConfirmation::Outcome::arrived:
        log.info(u"%1 characters through %2: typed, confirmed in the field", {pub(characters), pub(m_backEnd)});
        return {};
    // A field that cannot be read back is no evidence of failure, so this counts as success;
    // treating it as an error would offer text that may already be there.
    case TypedTextConfirmation::Outcome::unconfirmed:
        log.info(u"%1 characters through %2: typed, not confirmed (the field's text cannot be read back)",
                 {pub(characters), pub(m_backEnd)});
        return {};
    case TypedTextConfirmation::Outcome::differs:
        break;
    }
    Error error = makeError(TextInsertionServiceError::textNotArrived,
                            QStringLiteral("the field's text read back does not end with the %1 characters typed "
                                           "through %2")
                                .arg(characters)
                                .arg(m_backEnd));
    error.remedy = textNotArrivedRemedy();
    return error;
}

QString TextInsertionService::clipboardText(const QString& text) const
{
    std::lock_guard guard(m_last->lock);
    // The remainder applies only to the exact text that failed. Any other text, or one whose
    // typing succeeded, yields its full typable form.
    if (m_last->rest && m_last->rest->first == text) {
        return m_last->rest->second;
    }
    return typableText(text);
}

}  // namespace vocalith
