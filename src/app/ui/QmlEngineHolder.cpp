#include "QmlEngineHolder.h"

#include "SymbolImages.h"

namespace vocalith {

std::shared_ptr<QQmlEngine> sharedQmlEngine()
{
    // Main thread only, like every window.
    static std::weak_ptr<QQmlEngine> current;
    if (auto engine = current.lock()) {
        return engine;
    }
    auto engine = std::make_shared<QQmlEngine>();
    engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    current = engine;
    return engine;
}

}  // namespace vocalith
