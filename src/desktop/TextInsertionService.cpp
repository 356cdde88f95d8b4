#include "desktop/TextInsertionService.h"

#include "core/SystemLog.h"

namespace vocalith {

Result<void> TextInsertionService::insert(const QString& text)
{
    Result<void> result = XTestTyper::type(text, m_options);
    if (!result.ok()) {
        static const SystemLog log(QStringLiteral("TextInsertionService"));
        log.error(u"Typing failed: %1 (%2)", {pub(result.error().description), pub(result.error().message)});
    }
    return result;
}

}  // namespace vocalith
