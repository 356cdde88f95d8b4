#include "desktop/TextInsertionService.h"

#include "core/SystemLog.h"
#include "desktop/DesktopErrors.h"

namespace vocalith {

TextInsertionService TextInsertionService::unavailable(const QString& reason)
{
    return TextInsertionService(QStringLiteral("none"), [reason](const QString&) -> Result<void> {
        return makeError(TextInsertionServiceError::accessibilityPermissionMissing, reason);
    });
}

Result<void> TextInsertionService::insert(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    Result<void> result = m_typer(text);
    if (!result.ok()) {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        log.error(u"Typing through %1 failed: %2 (%3)",
                  {pub(m_backEnd), pub(result.error().description), pub(result.error().message)});
    }
    return result;
}

}  // namespace vocalith
