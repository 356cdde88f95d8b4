#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QActionGroup;
class QMenu;
class QSystemTrayIcon;

namespace vocalith {

class MenuBarControlling;

// The tray icon: the dictation state's symbol, and a menu with the status line, the provider
// choice, "Configure" and "Quit". The menu is rebuilt from the controller each time it opens.
// Main thread only.
class TrayItem : public QObject {
    Q_OBJECT

public:
    // `controller` must outlive the tray item.
    explicit TrayItem(MenuBarControlling& controller, QObject* parent = nullptr);
    ~TrayItem() override;

    void show();
    void hide();

    QSystemTrayIcon* trayIcon() const { return m_trayIcon.get(); }
    QMenu* menu() const { return m_menu.get(); }
    QString iconName() const { return m_iconName; }

private:
    void refreshIcon();
    void rebuildMenu();

    MenuBarControlling& m_controller;
    std::unique_ptr<QMenu> m_menu;
    std::unique_ptr<QSystemTrayIcon> m_trayIcon;
    QPointer<QActionGroup> m_providers;  // rebuilt with the menu
    QPointer<QMenu> m_recent;            // likewise: clearing the menu leaves submenus behind
    QString m_iconName;
};

}  // namespace vocalith
