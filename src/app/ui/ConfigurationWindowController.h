#pragma once

#include "app/ui/ConfigurationPresenting.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QString>

#include <memory>

class QQmlEngine;

class QQuickWindow;

namespace vocalith {

// The configuration window: sign-in, permissions and a box to try dictation in. Created on the
// first show() and kept; closing only hides it. Main thread only.
class ConfigurationWindowController : public QObject, public ConfigurationPresenting {
    Q_OBJECT

public:
    static constexpr int contentWidth = 560;
    static constexpr int initialContentHeight = 520;

    explicit ConfigurationWindowController(QObject* parent = nullptr);
    ~ConfigurationWindowController() override;

    // Installs fresh content bound to `controller`'s parts and brings the window to the front.
    void show(MenuBarControlling& controller) override;
    void close() override;

    QQuickWindow* window() const { return m_window.get(); }
    QQuickItem* content() const { return m_content; }

    // How the instructions name a push-to-talk key given by its evdev name ("fn" -> "Fn",
    // "rightctrl" -> "Right Ctrl").
    static QString keyLabel(const QString& keyName);
    // The key chosen in the preferences ("fn" when none is).
    static QString configuredKeyName();

private:
    void ensureWindow();
    void fitHeight();

    std::shared_ptr<QQmlEngine> m_engine;
    std::unique_ptr<QQuickWindow> m_window;
    QPointer<QQuickItem> m_content;  // owned by the window
};

}  // namespace vocalith
