#include "app/ui/QmlEngineHolder.h"

#include "app/ui/AccountControlling.h"
#include "app/ui/ConfigurationControlling.h"
#include "app/ui/DictationPresenting.h"
#include "app/ui/MenuBarControlling.h"
#include "app/ui/PermissionControlling.h"
#include "app/ui/PreferencesControlling.h"
#include "app/ui/ProviderChoosing.h"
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

// The types the configuration view declares its inputs with; it gets them made, never makes them.
void registerControllerTypes()
{
    static bool registered = false;
    if (registered) {
        return;
    }
    registered = true;
    const QString reason = QStringLiteral("given to the view by its window controller");
    qmlRegisterUncreatableType<AccountControlling>("Vocalith", 1, 0, "AccountControlling", reason);
    qmlRegisterUncreatableType<PermissionControlling>("Vocalith", 1, 0, "PermissionControlling", reason);
    qmlRegisterUncreatableType<ConfigurationControlling>("Vocalith", 1, 0, "ConfigurationControlling", reason);
    qmlRegisterUncreatableType<PreferencesControlling>("Vocalith", 1, 0, "PreferencesControlling", reason);
    qmlRegisterUncreatableType<MenuBarControlling>("Vocalith", 1, 0, "MenuBarControlling", reason);
    qmlRegisterUncreatableType<ProviderChoosing>("Vocalith", 1, 0, "ProviderChoosing", reason);
    qmlRegisterUncreatableType<DictationPresenting>("Vocalith", 1, 0, "DictationPresenting", reason);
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
    registerControllerTypes();
    auto engine = std::make_shared<QQmlEngine>();
    engine->addImageProvider(QStringLiteral("symbol"), new SymbolImageProvider);
    current = engine;
    return engine;
}

}  // namespace vocalith
