#include "desktop/TextInsertionService.h"

#include "core/SystemLog.h"
#include "desktop/DesktopErrors.h"
#include "desktop/TypingPlanner.h"

namespace vocalith {

TextInsertionService::TextInsertionService(QString backEnd, Typer typer)
    : TextInsertionService(std::move(backEnd),
                           PreparedTyper([typer = std::move(typer)](const QString& text, QString* rest,
                                                                    TypingPreparation*) { return typer(text, rest); }),
                           Preparer())
{
}

TextInsertionService::TextInsertionService(QString backEnd, WholeTextTyper typer)
    : TextInsertionService(std::move(backEnd),
                           Typer([typer = std::move(typer)](const QString& text, QString*) { return typer(text); }))
{
}

TextInsertionService TextInsertionService::unavailable(const QString& reason)
{
    return TextInsertionService(QStringLiteral("none"), WholeTextTyper([reason](const QString&) -> Result<void> {
                                    return makeError(TextInsertionServiceError::accessibilityPermissionMissing, reason);
                                }));
}

Result<void> TextInsertionService::insertPrepared(const QString& text, std::unique_ptr<TypingPreparation> prepared)
{
    const QString typable = typableText(text);
    if (typable.isEmpty()) {
        return {};
    }
    QString rest = typable;
    Result<void> result = m_typer(text, &rest, prepared.get());
    {
        std::lock_guard guard(m_last->lock);
        m_last->rest.reset();
        if (!result.ok()) {
            m_last->rest.emplace(text, rest);
        }
    }
    if (!result.ok()) {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        log.error(u"Typing through %1 failed: %2 (%3); %4 of %5 characters left for the clipboard",
                  {pub(m_backEnd), pub(result.error().description), pub(result.error().message),
                   pub(qint64(rest.toUcs4().size())), pub(qint64(typable.toUcs4().size()))});
    }
    return result;
}

QString TextInsertionService::clipboardText(const QString& text) const
{
    std::lock_guard guard(m_last->lock);
    if (m_last->rest && m_last->rest->first == text) {
        return m_last->rest->second;
    }
    return typableText(text);
}

}  // namespace vocalith
