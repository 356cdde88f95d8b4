#pragma once

#include "app/ui/RecordingHUDModel.h"
#include "core/AppInterfaces.h"
#include "core/DesktopInterfaces.h"

#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace vocalith {

// The floating pill near the bottom of the screen. Its window never takes the keyboard focus,
// never activates the application and lets clicks through to the windows beneath it. Where the
// desktop has no such window (Wayland without XWayland), there is none: the model still follows
// the dictation, and nothing is shown. Main thread only.
class RecordingHUDWindowController : public QObject, public RecordingHUDControlling {
    Q_OBJECT

public:
    static constexpr QSize fixedPanelSize{93, 42};
    static constexpr QSize transcriptPanelSize{300, 60};
    static constexpr int bottomMargin = 74;

    explicit RecordingHUDWindowController(HUDPlacement placement = {true, bottomMargin, {}}, QObject* parent = nullptr);
    ~RecordingHUDWindowController() override;

    void show() override;
    void hide() override;
    void setMode(const RecordingHUDMode& mode) override;
    void update(float level) override;

    RecordingHUDModel& model() { return m_model; }
    const RecordingHUDMode& mode() const { return m_mode; }
    // The panel once one of show(), hide() or setMode() has created it; never where it is not shown.
    QQuickWindow* panel() const { return m_panel.get(); }
    QQuickItem* view() const { return m_view; }

    static QSize panelSize(const RecordingHUDMode& mode);
    static Qt::WindowFlags panelFlags(const QString& platformName);
    // Top-left corner for a panel of `size`: centred on the first screen whose frame holds the
    // pointer (else `mainScreen`), its bottom edge `bottomMargin` above the screen's bottom.
    static QPoint panelOrigin(const QList<QRect>& screens, const QRect& mainScreen, QPoint pointer, QSize size);

private:
    void ensurePanel();
    void resizePanel(const RecordingHUDMode& mode);
    void placePanel();

    const bool m_shown;
    RecordingHUDModel m_model;
    RecordingHUDMode m_mode = RecordingHUDMode::recording();
    std::shared_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_panel;
    QQuickItem* m_view = nullptr;  // owned by the panel
};

}  // namespace vocalith
