#include "app/ui/TrayItem.h"

#include "app/ui/SymbolImages.h"
#include "core/SystemLog.h"

#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QMetaMethod>
#include <QMetaProperty>
#include <QPalette>
#include <QSystemTrayIcon>

namespace vocalith {

namespace {

const SystemLog& log()
{
    static const SystemLog instance(QStringLiteral("TrayItem"));
    return instance;
}

struct ProviderChoice {
    const char* raw;
    const char* title;
};

constexpr ProviderChoice providerChoices[] = {{"openai", "OpenAI"}, {"deepgram", "Deepgram"}};

}  // namespace

TrayItem::TrayItem(QObject* controller, QObject* parent)
    : QObject(parent), m_controller(controller), m_menu(std::make_unique<QMenu>()),
      m_trayIcon(std::make_unique<QSystemTrayIcon>())
{
    m_menu->setMinimumWidth(220);
    m_trayIcon->setToolTip(QStringLiteral("Vocalith"));
    m_trayIcon->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayItem::rebuildMenu);
    // A left click opens the same menu, like the right click does.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible()) {
            m_menu->popup(QCursor::pos());
        }
    });

    if (controller != nullptr) {
        const QMetaObject* meta = controller->metaObject();
        const int index = meta->indexOfProperty("menuIconName");
        const QMetaMethod notify = index >= 0 ? meta->property(index).notifySignal() : QMetaMethod();
        const QMetaMethod refresh = metaObject()->method(metaObject()->indexOfSlot("refreshIcon()"));
        if (notify.isValid() && refresh.isValid()) {
            connect(controller, notify, this, refresh);
        } else {
            log().error(u"The controller has no menuIconName notification; the icon will not follow the state");
        }
    }
    refreshIcon();
}

TrayItem::~TrayItem()
{
    m_trayIcon->hide();
}

void TrayItem::show()
{
    m_trayIcon->show();
}

void TrayItem::hide()
{
    m_trayIcon->hide();
}

void TrayItem::refreshIcon()
{
    QString name = m_controller ? m_controller->property("menuIconName").toString() : QString();
    if (!SymbolImages::exists(name)) {
        name = QStringLiteral("waveform");
    }
    if (name == m_iconName) {
        return;
    }
    m_iconName = name;
    // Drawn in the desktop theme's text colour, like the other symbolic icons of the panel.
    m_trayIcon->setIcon(SymbolImages::icon(name, QGuiApplication::palette().color(QPalette::WindowText)));
}

void TrayItem::call(const char* method, const QString& argument)
{
    if (!m_controller) {
        return;
    }
    const bool invoked = argument.isNull() ? QMetaObject::invokeMethod(m_controller, method)
                                           : QMetaObject::invokeMethod(m_controller, method, Q_ARG(QString, argument));
    if (!invoked) {
        log().error(u"The controller has no action %1", {pub(QString::fromLatin1(method))});
    }
}

void TrayItem::rebuildMenu()
{
    // What was granted since the last look shows up in the status line.
    call("refreshPermissions");
    m_menu->clear();
    delete m_providers.data();
    if (!m_controller) {
        return;
    }

    QAction* status = m_menu->addAction(tr("Status: %1").arg(m_controller->property("statusText").toString()));
    status->setObjectName(QStringLiteral("status"));
    status->setEnabled(false);
    QFont bold = status->font();
    bold.setWeight(QFont::DemiBold);
    status->setFont(bold);

    m_menu->addSeparator();
    m_menu->addSection(tr("Provider"));
    m_providers = new QActionGroup(m_menu.get());
    m_providers->setExclusive(true);
    const QString selected = m_controller->property("selectedProvider").toString();
    for (const ProviderChoice& choice : providerChoices) {
        const QString raw = QString::fromLatin1(choice.raw);
        QAction* action = m_menu->addAction(QString::fromLatin1(choice.title));
        action->setObjectName(QStringLiteral("provider-") + raw);
        action->setCheckable(true);
        action->setChecked(raw == selected);
        m_providers->addAction(action);
        connect(action, &QAction::triggered, this, [this, raw] {
            if (m_controller && m_controller->property("selectedProvider").toString() != raw) {
                call("setTranscriptionProvider", raw);
            }
        });
    }

    m_menu->addSeparator();
    QAction* configure = m_menu->addAction(tr("Configure"));
    configure->setObjectName(QStringLiteral("configure"));
    connect(configure, &QAction::triggered, this, [this] { call("showConfiguration"); });
    QAction* quit = m_menu->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(quit, &QAction::triggered, this, [this] { call("quitApp"); });
}

}  // namespace vocalith
