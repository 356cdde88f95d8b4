#include "app/ui/ConfigurationWindowController.h"

#include "app/ui/MenuBarControlling.h"
#include "app/ui/QmlEngineHolder.h"
#include "core/SystemLog.h"

#include <QCloseEvent>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QPalette>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QtMath>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("ConfigurationWindow"));
    return instance;
}

// Closing only hides the window. It is never really closed, so closing it can never count as
// the application's last window closing, which would quit the tray application.
class ConfigurationWindow : public QQuickWindow {
protected:
    // Light or dark with the desktop, as the application's palette changes.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::ApplicationPaletteChange) {
            setColor(QGuiApplication::palette().color(QPalette::Window));
        }
        return QQuickWindow::event(event);
    }

    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        hide();
    }
};

QScreen* presentationScreen()
{
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos())) {
        return screen;
    }
    return QGuiApplication::primaryScreen();
}

}  // namespace

ConfigurationWindowController::ConfigurationWindowController(QObject* parent) : QObject(parent) {}

ConfigurationWindowController::~ConfigurationWindowController()
{
    // The content belongs to the window; both go before the engine that made the content.
    m_window.reset();
}

QString ConfigurationWindowController::keyLabel(const QString& keyName)
{
    static const QList<std::pair<QLatin1String, QLatin1String>> named{
        {QLatin1String("fn"), QLatin1String("Fn")},
        {QLatin1String("rightctrl"), QLatin1String("Right Ctrl")},
        {QLatin1String("leftctrl"), QLatin1String("Left Ctrl")},
        {QLatin1String("rightalt"), QLatin1String("Right Alt")},
        {QLatin1String("leftalt"), QLatin1String("Left Alt")},
        {QLatin1String("rightshift"), QLatin1String("Right Shift")},
        {QLatin1String("leftshift"), QLatin1String("Left Shift")},
        {QLatin1String("rightmeta"), QLatin1String("Right Super")},
        {QLatin1String("leftmeta"), QLatin1String("Left Super")},
        {QLatin1String("scrolllock"), QLatin1String("Scroll Lock")},
        {QLatin1String("capslock"), QLatin1String("Caps Lock")},
        {QLatin1String("pause"), QLatin1String("Pause")},
        {QLatin1String("menu"), QLatin1String("Menu")},
        {QLatin1String("compose"), QLatin1String("Menu")},
        {QLatin1String("insert"), QLatin1String("Insert")},
    };
    const QString key = keyName.trimmed().toLower();
    if (key.isEmpty()) {
        return QStringLiteral("Fn");
    }
    for (const auto& [name, label] : named) {
        if (key == name) {
            return label;
        }
    }
    // Function keys and anything else: upper case reads like the key cap ("f13" -> "F13").
    return key.toUpper();
}

QString ConfigurationWindowController::configuredKeyName()
{
    const QString file = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation))
                             .filePath(QStringLiteral("Vocalith/Vocalith.conf"));
    const QSettings settings(file, QSettings::IniFormat);
    const QString key = settings.value(QStringLiteral("Vocalith.PushToTalkKey")).toString().trimmed();
    return key.isEmpty() ? QStringLiteral("fn") : key;
}

void ConfigurationWindowController::ensureWindow()
{
    if (m_window) {
        return;
    }
    m_engine = sharedQmlEngine();
    m_window = std::make_unique<ConfigurationWindow>();
    m_window->setObjectName(QStringLiteral("ConfigurationWindow"));
    m_window->setTitle(QStringLiteral("Vocalith"));
    m_window->setFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint);
    m_window->setColor(QGuiApplication::palette().color(QPalette::Window));
    const QSize size(contentWidth, initialContentHeight);
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->resize(size);
    if (QScreen* screen = presentationScreen()) {
        m_window->setScreen(screen);
        const QRect area = screen->availableGeometry();
        m_window->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void ConfigurationWindowController::fitHeight()
{
    if (!m_content) {
        return;
    }
    // The window takes the content's natural height; a screen too small for it scrolls it.
    int height = qCeil(m_content->implicitHeight());
    QScreen* screen = m_window->screen();
    if (screen != nullptr) {
        height = qMin(height, screen->availableGeometry().height() - 60);
    }
    height = qMax(height, 200);
    const QSize size(contentWidth, height);
    m_window->setMinimumSize(size);
    m_window->setMaximumSize(size);
    m_window->resize(size);
    m_content->setSize(size);
    if (screen != nullptr) {
        // It was placed before its height was known: centre it again before it shows, and never
        // let it grow past the bottom of the screen, where its buttons could not be reached.
        const QRect area = screen->availableGeometry();
        QPoint position =
            m_window->isVisible() ? m_window->position() : area.center() - QPoint(size.width() / 2, height / 2);
        position.setY(qBound(area.top(), position.y(), area.bottom() + 1 - height));
        m_window->setPosition(position);
    }
}

void ConfigurationWindowController::show(MenuBarControlling& controller)
{
    ensureWindow();
    // Replaced, not reused: the try-it text and every section start afresh. Nothing in the
    // content calls show(), so it can go at once.
    delete m_content.data();
    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/vocalith/qml/ConfigurationView.qml")));
    QObject* created = component.createWithInitialProperties(
        {{QStringLiteral("account"), QVariant::fromValue(&controller.account())},
         {QStringLiteral("permissions"), QVariant::fromValue(&controller.permissions())},
         {QStringLiteral("configuration"), QVariant::fromValue(&controller.configuration())},
         {QStringLiteral("preferences"), QVariant::fromValue(&controller.preferences())},
         {QStringLiteral("application"), QVariant::fromValue(&controller)},
         {QStringLiteral("provider"), QVariant::fromValue(&controller.provider())},
         {QStringLiteral("dictation"), QVariant::fromValue(&controller.dictation())}});
    m_content = qobject_cast<QQuickItem*>(created);
    if (!m_content) {
        delete created;
        log().error(u"The configuration view could not be loaded: %1", {pub(component.errorString())});
    } else {
        m_content->setParent(m_window.get());
        m_content->setParentItem(m_window->contentItem());
        connect(m_content, &QQuickItem::implicitHeightChanged, this, &ConfigurationWindowController::fitHeight);
        // Content must not outlive what it shows: the parts go before the controller (the
        // Preferences page's first), and a binding left on a part that is gone reads null.
        const QObject* shown[] = {&controller,
                                  &controller.account(),
                                  &controller.permissions(),
                                  &controller.configuration(),
                                  &controller.preferences(),
                                  &controller.provider(),
                                  &controller.dictation()};
        for (const QObject* part : shown) {
            connect(part, &QObject::destroyed, m_content, [content = m_content] { delete content.data(); });
        }
        fitHeight();
    }
    m_window->show();
    m_window->raise();
    m_window->requestActivate();
}

void ConfigurationWindowController::close()
{
    if (m_window) {
        m_window->hide();
    }
}

}  // namespace vocalith
