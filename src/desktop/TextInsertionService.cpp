#include "desktop/TextInsertionService.h"

#include "core/SystemLog.h"
#include "desktop/DesktopErrors.h"

namespace vocalith {

Result<void> TextInsertionService::insert(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    Result<void> result = m_options ? XTestTyper::type(text, *m_options)
                                    : makeError(TextInsertionServiceError::accessibilityPermissionMissing,
                                                QStringLiteral("no X display"));
    if (!result.ok()) {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        log.error(u"Typing failed: %1 (%2)", {pub(result.error().description), pub(result.error().message)});
    }
    return result;
}

}  // namespace vocalith
