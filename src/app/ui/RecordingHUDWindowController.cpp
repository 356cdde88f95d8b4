/*
 * Drives a small floating window that mirrors the dictation. Mode and level go into m_model, which
 * the QML view receives as its "hud" property, so the model stays current whether or not a window
 * exists. ensurePanel() builds the window on the first show(), hide() or setMode(); update()
 * touches only the model. A mode change resizes the panel before placing it, because the origin is
 * worked out from the size. When the placement rules the HUD out, m_panel stays null and the
 * window steps return early.
 */
#include "app/ui/RecordingHUDWindowController.h"

#include "app/ui/QmlEngineHolder.h"
#include "core/SystemLog.h"

#include <QCursor>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScreen>
#include <QSurfaceFormat>
#include <QtMath>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("RecordingHUD"));
    return instance;
}

}  // namespace

RecordingHUDWindowController::RecordingHUDWindowController(HUDPlacement placement, QObject* parent)
    : QObject(parent), m_shown(placement.shown)
{
    if (!m_shown) {
        log().info(u"The HUD is left out: %1", {pub(placement.reason)});
    }
}

RecordingHUDWindowController::~RecordingHUDWindowController()
{
    // The view belongs to the panel, and both must go before the engine that made the view.
    m_view = nullptr;
    m_panel.reset();
}

QSize RecordingHUDWindowController::panelSize(const RecordingHUDMode& mode)
{
    // Only the live transcript gets the wide 300x60 panel; the other modes, message included,
    // share 93x42.
    return mode.kind == RecordingHUDMode::Kind::recordingWithTranscript ? transcriptPanelSize : fixedPanelSize;
}

Qt::WindowFlags RecordingHUDWindowController::panelFlags(const QString& platformName)
{
    const Qt::WindowFlags common = Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                                   Qt::WindowTransparentForInput | Qt::NoDropShadowWindowHint;
    // On X11 a tooltip window is override-redirect: the window manager neither focuses it nor
    // decorates it, and it stays over every workspace and full-screen window. Wayland has no
    // unparented tooltips, so there it is a tool window.
    if (platformName == QLatin1String("xcb")) {
        return common | Qt::ToolTip | Qt::X11BypassWindowManagerHint;
    }
    return common | Qt::Tool;
}

QPoint RecordingHUDWindowController::panelOrigin(const QList<QRect>& screens, const QRect& mainScreen, QPoint pointer,
                                                 QSize size)
{
    QRect frame = mainScreen;
    // Screens are tried in list order and the first that holds the pointer wins, so with mirrored
    // screens the earlier one is used.
    for (const QRect& screen : screens) {
        if (screen.contains(pointer)) {
            frame = screen;
            break;
        }
    }
    // Reached with an invalid frame when placePanel() found no primary screen and the pointer lies
    // on none of the listed ones.
    if (!frame.isValid() && !screens.isEmpty()) {
        frame = screens.first();
    }
    const double centreX = frame.x() + frame.width() / 2.0;
    // Adding 0.5 before the floor rounds to the nearest pixel, also at negative coordinates left
    // of the main screen. On a 1920x1080 screen at (0, 0) the 93x42 panel gets x = floor(960 -
    // 46.5 + 0.5) = 914 and y = 1080 - 74 - 42 = 964.
    const int x = qFloor(centreX - size.width() / 2.0 + 0.5);
    const int y = frame.y() + frame.height() - bottomMargin - size.height();
    return {x, y};
}

void RecordingHUDWindowController::ensurePanel()
{
    // The panel is built once. It is kept even if the view fails to load below, so later calls
    // neither try again nor repeat the log line.
    if (m_panel || !m_shown) {
        return;
    }
    m_engine = sharedQmlEngine();
    m_panel = std::make_unique<QQuickWindow>();
    m_panel->setObjectName(QStringLiteral("RecordingHUD"));
    m_panel->setTitle(QStringLiteral("Vocalith"));
    m_panel->setFlags(panelFlags(QGuiApplication::platformName()));
    // The format has to be set before the native window is created. Without an alpha channel the
    // transparent colour could not let the desktop show through around the pill.
    QSurfaceFormat format = m_panel->format();
    format.setAlphaBufferSize(8);
    m_panel->setFormat(format);
    m_panel->setColor(Qt::transparent);
    m_panel->resize(fixedPanelSize);

    QQmlComponent component(m_engine.get(), QUrl(QStringLiteral("qrc:/vocalith/qml/RecordingHUDView.qml")));
    QObject* created =
        component.createWithInitialProperties({{QStringLiteral("hud"), QVariant::fromValue<QObject*>(&m_model)}});
    m_view = qobject_cast<QQuickItem*>(created);
    // Null both when creation failed and when the root object is not a QQuickItem; deleting a null
    // `created` does nothing.
    if (m_view == nullptr) {
        delete created;
        log().error(u"The HUD view could not be loaded: %1", {pub(component.errorString())});
        return;
    }
    // Two parents for two purposes: the QObject parent owns the view and deletes it with the
    // panel, the parent item puts it into the window's scene. Without the second it would never be
    // drawn.
    m_view->setParent(m_panel.get());
    m_view->setParentItem(m_panel->contentItem());
    m_view->setSize(m_panel->size());
    // The view is the context object, so these connections end with it and the lambdas cannot run
    // on a deleted m_view.
    connect(m_panel.get(), &QWindow::widthChanged, m_view, [this](int width) { m_view->setWidth(width); });
    connect(m_panel.get(), &QWindow::heightChanged, m_view, [this](int height) { m_view->setHeight(height); });
}

void RecordingHUDWindowController::resizePanel(const RecordingHUDMode& mode)
{
    if (!m_panel) {
        return;
    }
    const QSize size = panelSize(mode);
    m_panel->resize(size);
    if (m_view != nullptr) {
        m_view->setSize(size);  // at once, not when the window system confirms the new size
    }
    placePanel();
}

void RecordingHUDWindowController::placePanel()
{
    QList<QRect> frames;
    const QList<QScreen*> screens = QGuiApplication::screens();
    for (QScreen* screen : screens) {
        frames.append(screen->geometry());
    }
    if (frames.isEmpty()) {
        return;  // nowhere to show it; it keeps its last place
    }
    const QScreen* primary = QGuiApplication::primaryScreen();
    // An invalid QRect here makes panelOrigin() fall back to the first screen.
    const QRect mainFrame = primary != nullptr ? primary->geometry() : QRect();
    m_panel->setPosition(panelOrigin(frames, mainFrame, QCursor::pos(), m_panel->size()));
}

void RecordingHUDWindowController::show()
{
    ensurePanel();
    if (!m_panel) {
        return;
    }
    resizePanel(m_mode);
    placePanel();
    m_panel->setVisible(true);
    m_panel->raise();
}

void RecordingHUDWindowController::hide()
{
    // Creates the panel too, so a hide() that comes first already loads the view and a later
    // show() finds it ready.
    ensurePanel();
    if (m_panel) {
        m_panel->setVisible(false);
    }
}

void RecordingHUDWindowController::setMode(const RecordingHUDMode& mode)
{
    m_mode = mode;
    // The model is set before the panel is made, so a view created by this call starts out in the
    // new mode.
    m_model.setMode(mode);
    ensurePanel();
    resizePanel(mode);
}

void RecordingHUDWindowController::update(float level)
{
    // Comparisons with NaN are false, so the negated test catches it where `level <= 0.0f` would
    // let it through. -0.2 becomes 0 and 1.3 becomes 1.
    if (!(level > 0.0f)) {  // also NaN
        level = 0.0f;
    } else if (level > 1.0f) {
        level = 1.0f;
    }
    m_model.setLevel(level);
}

}  // namespace vocalith
