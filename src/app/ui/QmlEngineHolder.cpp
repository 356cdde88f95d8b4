#include "app/ui/QmlEngineHolder.h"

#include "app/ui/SymbolImages.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace vocalith {

namespace {

// The HUD pill and the configuration form are small and mostly still, so Qt Quick's own software
// renderer draws them at no visible cost, while a GL driver maps tens of megabytes into a
// process that stays resident all session (Mesa's software rasterizer alone maps LLVM) and
// starts threads of its own. QT_QUICK_BACKEND still picks another renderer.
void chooseRenderer()
{
    static bool chosen = false;
    if (chosen) {
        return;
    }
    chosen = true;
    if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }
}

}  // namespace

std::shared_ptr<QQmlEngine> sharedQmlEngine()
{
    // Main thread only, like every window.
    static std::weak_ptr<QQmlEngine> current;
    if (auto engine = current.lock()) {
        return engine;
    }
    chooseRenderer();  // before the first window
    auto engine = std::make_shared<QQmlEngine>();
    engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    current = engine;
    return engine;
}

}  // namespace vocalith
