/*
 * Keeps a tray icon and its menu in step with the controller. The icon follows
 * dictationStateChanged through refreshIcon(). The menu listens to no changes: it is empty until
 * first opened, and rebuildMenu() refills it on aboutToShow with the state of that moment. Its
 * actions call straight back into the controller or the configuration and provider objects it
 * hands out.
 */
#include "app/ui/TrayItem.h"

#include "app/ui/MenuBarControlling.h"
#include "app/ui/SymbolImages.h"

#include <QActionGroup>
#include <QCursor>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QSystemTrayIcon>

namespace vocalith {

namespace {

struct ProviderTitle {
    TranscriptionProvider provider;
    const char* title;
};

// The order here is the order in the menu. The titles are names and are shown untranslated.
constexpr ProviderTitle providerTitles[] = {{TranscriptionProvider::openAI, "OpenAI"},
                                            {TranscriptionProvider::deepgram, "Deepgram"}};

}  // namespace

TrayItem::TrayItem(MenuBarControlling& controller, QObject* parent)
    : QObject(parent), m_controller(controller), m_menu(std::make_unique<QMenu>()),
      m_trayIcon(std::make_unique<QSystemTrayIcon>())
{
    m_menu->setMinimumWidth(220);
    m_trayIcon->setToolTip(QStringLiteral("Vocalith"));
    // The tray icon does not take ownership of the menu. m_trayIcon is declared after m_menu and
    // so is destroyed first, never left pointing at a deleted menu.
    m_trayIcon->setContextMenu(m_menu.get());
    connect(m_menu.get(), &QMenu::aboutToShow, this, &TrayItem::rebuildMenu);
    // A left click opens the same menu, like the right click does.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the plain click; the context menu set above already serves the right click. A
        // menu that is open is left alone.
        if (reason == QSystemTrayIcon::Trigger && !m_menu->isVisible()) {
            m_menu->popup(QCursor::pos());
        }
    });
    connect(&controller.dictation(), &DictationPresenting::dictationStateChanged, this, &TrayItem::refreshIcon);
    // Sets the first icon, since the signal only reports later changes.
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
    QString name = m_controller.dictation().menuIconName();
    // A name without a symbol would be rendered as a fully transparent icon, leaving nothing to
    // see in the tray.
    if (!SymbolImages::exists(name)) {
        name = QStringLiteral("waveform");
    }
    // Spares rendering six sizes again when the state changes but the symbol does not. m_iconName
    // starts empty and `name` never is, so the first call gets through.
    if (name == m_iconName) {
        return;
    }
    m_iconName = name;
    // Drawn in the desktop theme's text colour, like the other symbolic icons of the panel.
    m_trayIcon->setIcon(SymbolImages::icon(name, QGuiApplication::palette().color(QPalette::WindowText)));
}

void TrayItem::rebuildMenu()
{
    // What was granted since the last look shows up in the status line.
    m_controller.permissions().refreshPermissions();
    m_menu->clear();
    // The group and the submenu are children of m_menu that clear() does not delete; without these
    // two lines each opening would leave another pair behind. On the first run both pointers are
    // null and nothing happens.
    delete m_providers.data();
    delete m_recent.data();

    QAction* status = m_menu->addAction(tr("Status: %1").arg(m_controller.configuration().statusText()));
    status->setObjectName(QStringLiteral("status"));
    // Disabled because it is a label, not something to choose.
    status->setEnabled(false);
    QFont bold = status->font();
    bold.setWeight(QFont::DemiBold);
    status->setFont(bold);

    m_menu->addSeparator();
    m_menu->addSection(tr("Provider"));
    m_providers = new QActionGroup(m_menu.get());
    m_providers->setExclusive(true);
    ProviderChoosing& choice = m_controller.provider();
    for (const ProviderTitle& entry : providerTitles) {
        QAction* action = m_menu->addAction(QString::fromLatin1(entry.title));
        action->setObjectName(QStringLiteral("provider-") + rawValue(entry.provider));
        action->setCheckable(true);
        action->setChecked(entry.provider == choice.selectedProvider());
        m_providers->addAction(action);
        // `triggered` comes from the user's choice only, not from setChecked() above. It also
        // fires for the entry already ticked, so the test keeps select() for real changes.
        connect(action, &QAction::triggered, &choice, [&choice, provider = entry.provider] {
            if (choice.selectedProvider() != provider) {
                choice.select(provider);
            }
        });
    }

    m_menu->addSeparator();
    const QStringList recent = m_controller.recentTranscripts();
    QMenu* recentMenu = m_menu->addMenu(tr("Recent"));
    m_recent = recentMenu;
    recentMenu->menuAction()->setObjectName(QStringLiteral("recent"));
    // With no transcripts the submenu stays in place but cannot be opened.
    recentMenu->setEnabled(!recent.isEmpty());
    for (const QString& transcript : recent) {
        // One line, cut short: the whole text goes to the clipboard.
        QString title = transcript.simplified();
        // 60 characters stay whole; 61 or more become 59 plus the ellipsis, again 60.
        if (title.size() > 60) {
            title = title.left(59) + QChar(0x2026);
        }
        // A single & in a menu title marks the shortcut letter and is not shown, so "R&D" must be
        // passed as "R&&D". Doubling comes after the cut, so that the added signs do not count
        // towards the length and no pair is split.
        QAction* action = recentMenu->addAction(title.replace(u'&', QStringLiteral("&&")));
        action->setToolTip(tr("Copy to the clipboard"));
        // The lambda holds its own copy of the full transcript, because the actions outlive the
        // local list.
        connect(action, &QAction::triggered, &m_controller,
                [controller = &m_controller, transcript] { controller->copyTranscript(transcript); });
    }
    QAction* typeAgain = m_menu->addAction(tr("Type Last Again"));
    typeAgain->setObjectName(QStringLiteral("typeLastAgain"));
    typeAgain->setEnabled(!recent.isEmpty());
    connect(typeAgain, &QAction::triggered, &m_controller, &MenuBarControlling::typeLastTranscript);
    QAction* retry = m_menu->addAction(tr("Retry Last Recording"));
    retry->setObjectName(QStringLiteral("retryLastRecording"));
    // Asked anew at each opening, independently of the transcripts: a recording may be there to
    // retry when the recent list is empty.
    retry->setEnabled(m_controller.hasRecordingToRetry());
    connect(retry, &QAction::triggered, &m_controller, &MenuBarControlling::retryLastRecording);

    m_menu->addSeparator();
    QAction* configure = m_menu->addAction(tr("Configure"));
    configure->setObjectName(QStringLiteral("configure"));
    connect(configure, &QAction::triggered, &m_controller.configuration(),
            &ConfigurationControlling::showConfiguration);
    QAction* quit = m_menu->addAction(tr("Quit"));
    quit->setObjectName(QStringLiteral("quit"));
    connect(quit, &QAction::triggered, &m_controller, &MenuBarControlling::quitApp);
}

}  // namespace vocalith
