/*
 * Chooses a back end for each desktop function from the session description it was built with, and
 * returns it with a short name and a reason line. Many choices switch on kind(), which is worked
 * out from the stored strings at each call, while portals and Wayland protocols are probed at that
 * moment, so two calls can choose differently. The probes keyMonitoring and typing follow the same
 * order of preference as keySources and typingBackEnd: a change on one side needs the same change
 * on the other. Callbacks given to services hold copies of the platform or its strings, so a
 * service may outlive the platform object.
 */
#include "desktop/DesktopPlatform.h"

#include "desktop/AccessibilitySelectionDetector.h"
#include "desktop/AccessibilitySelectionReader.h"
#include "desktop/ClipboardService.h"
#include "desktop/FnKeyMonitor.h"
#include "desktop/KeyCapture.h"
#include "desktop/NotificationService.h"
#include "desktop/OffBusBrowser.h"
#include "desktop/PermissionService.h"
#include "desktop/SessionBus.h"
#include "desktop/SettingsOpener.h"
#include "desktop/SystemChimeService.h"
#include "desktop/TextInsertionService.h"
#include "desktop/atspi/AccessibilityBus.h"
#include "desktop/atspi/AtspiBridge.h"
#include "desktop/evdev/EvdevKeySource.h"
#include "desktop/portal/GlobalShortcutsKeySource.h"
#include "desktop/portal/PortalTyper.h"
#include "desktop/portal/RemoteDesktopSession.h"
#include "desktop/pulse/MicrophoneList.h"
#include "desktop/pulse/MicrophoneProbe.h"
#include "desktop/wayland/DataControlClipboard.h"
#include "desktop/wayland/VirtualKeyboardTyper.h"
#include "desktop/x11/X11Bell.h"
#include "desktop/x11/X11Display.h"
#include "desktop/x11/X11FocusedProcess.h"
#include "desktop/x11/XInputKeySource.h"
#include "desktop/x11/XTestTyper.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFileInfo>

#include <algorithm>
#include <atomic>
#include <thread>

namespace vocalith {

namespace {

const QString noXDisplay = QStringLiteral("no X display");

// The HUD's distance from the bottom of the screen, as RecordingHUDWindowController places it.
constexpr int hudBottomMargin = 74;

// Whether an X11 extension is there, asked on the session's display only.
Availability onX11Display(const SessionDescription& session, bool (*isAvailable)(const QString&, QString*))
{
    // This is the answer for a session without a display: isAvailable is not called then, so no
    // other display can be tried in its place. With a display the reason is emptied first, and
    // whatever isAvailable writes is all it holds.
    Availability availability{false, noXDisplay};
    if (session.hasX11Display()) {
        availability.reason.clear();
        availability.available = isAvailable(session.x11Display, &availability.reason);
    }
    return availability;
}

bool isWayland(const SessionDescription& session)
{
    return session.kind() == SessionDescription::Kind::waylandWithXWayland ||
           session.kind() == SessionDescription::Kind::waylandWithoutXWayland;
}

}  // namespace

SessionDescription::Kind SessionDescription::kind() const
{
    // Wayland is tested before X because an X display under Wayland is XWayland's. Type "wayland"
    // with DISPLAY ":0" gives waylandWithXWayland, and so does type "x11" once WAYLAND_DISPLAY is
    // set too. Type "tty" with neither display gives none.
    const bool wayland = sessionType == QLatin1String("wayland") || !waylandDisplay.trimmed().isEmpty();
    if (wayland) {
        return hasX11Display() ? Kind::waylandWithXWayland : Kind::waylandWithoutXWayland;
    }
    return hasX11Display() ? Kind::x11 : Kind::none;
}

bool SessionDescription::hasX11Display() const
{
    // A DISPLAY of blanks counts as none here, but the string is stored and handed on untrimmed.
    return !x11Display.trimmed().isEmpty();
}

SessionDescription SessionDescription::fromEnvironment()
{
    // The values are positional and must keep the order of the struct's fields: all five are
    // strings, so a swap would still compile. An unset variable arrives as an empty string, which
    // the rest of the code reads as "none".
    return SessionDescription{qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("WAYLAND_DISPLAY"),
                              qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("XDG_CURRENT_DESKTOP"),
                              qEnvironmentVariable("QT_QPA_PLATFORM")};
}

void DesktopPlatform::prepareForThreads()
{
    X11Display::prepareForThreads();
}

DesktopPlatform::DesktopPlatform(SessionDescription session) : m_session(std::move(session)) {}

// "DISPLAY :1", "XWayland :0"; empty without an X display.
QString DesktopPlatform::x11Place() const
{
    // Callers append the result to a reason line and make sure of an X display first, so the empty
    // result does not end up in their text.
    switch (m_session.kind()) {
    case SessionDescription::Kind::x11:
        return QStringLiteral("DISPLAY ") + m_session.x11Display;
    case SessionDescription::Kind::waylandWithXWayland:
        return QStringLiteral("XWayland ") + m_session.x11Display;
    case SessionDescription::Kind::waylandWithoutXWayland:
    case SessionDescription::Kind::none:
        break;
    }
    return {};
}

// "wayland-1"; libwayland's default, "wayland-0", when the session names none.
QString DesktopPlatform::waylandPlace() const
{
    // Serves the reason lines only. The back ends are given waylandDisplay as it stands, even when
    // it is empty.
    return m_session.waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : m_session.waylandDisplay;
}

DesktopBackend<FnKeyMonitoring> DesktopPlatform::keyMonitor() const
{
    // The callback below holds a copy of the platform instead of this, because the shared monitor
    // can live longer than the object that made it. The sources are built when the monitor asks
    // for them, for the key it passes in.
    const DesktopPlatform platform = *this;
    auto monitor =
        std::make_shared<FnKeyMonitor>([platform](const PushToTalkKey& key) { return platform.keySources(key); });
    // The monitor is the same in all three returns; only the name and the reason differ. They
    // describe the session and not the key: keySources may still leave out a source that cannot
    // serve the key it is given.
    if (isWayland(m_session) && GlobalShortcutsKeySource::probe().available) {
        return {
            monitor, QStringLiteral("evdev, GlobalShortcuts portal"),
            QStringLiteral("evdev, or the desktop's GlobalShortcuts portal (org.freedesktop.portal.GlobalShortcuts)")};
    }
    if (m_session.hasX11Display()) {
        return {monitor, QStringLiteral("evdev, XInput2"), QStringLiteral("evdev, or XInput2 on ") + x11Place()};
    }
    return {monitor, QStringLiteral("evdev"), QStringLiteral("evdev; XInput2 needs an X display")};
}

DesktopBackend<KeyCapturing> DesktopPlatform::keyCapture() const
{
    const DesktopPlatform platform = *this;
    // Every keyboard has Escape: the sources watch the devices that have it and report any key.
    const PushToTalkKey escape = PushToTalkKey::fromName(QStringLiteral("esc"));
    // Each call builds new sources and gives them the same callback. The portal source of
    // keySources has no place here, since a global shortcut is registered for a key named
    // beforehand, while a capture waits for one not yet known.
    auto capture = std::make_shared<KeyCapture>([platform, escape](std::function<void(int)> onKeyPressed) {
        std::vector<std::unique_ptr<KeyStateSource>> sources;
        EvdevKeySource::Options evdev;
        evdev.keyCode = escape.evdevCode;
        evdev.onAnyKeyPressed = onKeyPressed;
        sources.push_back(std::make_unique<EvdevKeySource>(evdev));
        if (platform.m_session.hasX11Display()) {
            // The two sources number keys differently, hence evdevCode above and x11Keycode here:
            // Escape is 1 to evdev and 9 on an X server with the usual keycodes, which lie eight
            // higher.
            auto xinput = std::make_unique<XInputKeySource>(escape.x11Keycode(), platform.m_session.x11Display);
            xinput->setOnAnyKeyPressed(onKeyPressed);
            sources.push_back(std::move(xinput));
        }
        return sources;
    });
    return {capture, QStringLiteral("evdev, XInput2"), QStringLiteral("the key monitor's back ends")};
}

std::vector<std::unique_ptr<KeyStateSource>> DesktopPlatform::keySources(const PushToTalkKey& key) const
{
    std::vector<std::unique_ptr<KeyStateSource>> sources;
    EvdevKeySource::Options evdev;
    evdev.keyCode = key.evdevCode;
    // evdev goes in without a check that its devices can be read; the sources after it are there
    // for when it cannot serve. A Wayland session with XWayland gives up to three sources, in the
    // order evdev, portal, XInput2, whereas Fn on plain X11 gives evdev alone.
    sources.push_back(std::make_unique<EvdevKeySource>(evdev));
    // Under Wayland XInput2 sees keys only while an XWayland window has the focus: the desktop's
    // global shortcuts come first where it has them.
    if (isWayland(m_session) && GlobalShortcutsKeySource::triggerFor(key)) {
        // Only the key's trigger has been checked, not the portal itself, so this source is also
        // added on a desktop that has no such portal. keyMonitoring is where the portal is probed.
        sources.push_back(std::make_unique<GlobalShortcutsKeySource>(key));
    }
    // X keycodes start at 8, so a value of 0 or less names no key. keyMonitoring tests the key in
    // the same way before it reports on XInput2; keep the two conditions alike.
    if (m_session.hasX11Display() && !key.isFn() && key.x11Keycode() > 0) {
        sources.push_back(std::make_unique<XInputKeySource>(key.x11Keycode(), m_session.x11Display));
    }
    return sources;
}

DesktopBackend<TextInserting> DesktopPlatform::typer() const
{
    // Kept as the concrete service so that the confirmer can be set in one place for whichever
    // back end was chosen; the return then narrows it to the interface.
    DesktopBackend<TextInsertionService> chosen = typingBackEnd();
    // Every back end's text is read back where the field shows it: none can tell on its own
    // whether the application took each key as the character it stands for.
    chosen.service->setConfirmer([](const QString& typed) { return TypedTextConfirmation().check(typed); });
    return {chosen.service, chosen.name, chosen.reason};
}

// Under X11 the choice is XTest. Under Wayland it is the virtual keyboard, then the RemoteDesktop
// portal, then a service that only carries the reason why nothing can type. Each path returns a
// service, never a null pointer, and typer() relies on that when it sets the confirmer without a
// check.
DesktopBackend<TextInsertionService> DesktopPlatform::typingBackEnd() const
{
    switch (m_session.kind()) {
    case SessionDescription::Kind::x11: {
        // The options are copied into both callbacks, which run after this function has returned.
        // Unlike the Wayland back ends, this one has a separate preparation callback, and its
        // typing callback accepts a TypingPreparation.
        XTestTyper::Options options;
        options.displayName = m_session.x11Display;
        return {std::make_shared<TextInsertionService>(
                    QStringLiteral("XTest"),
                    [options](const QString& text, QString* rest, TypingPreparation* prepared) {
                        return XTestTyper::type(text, options, rest, prepared);
                    },
                    [options] { return XTestTyper::prepare(options); }),
                QStringLiteral("XTest"), QStringLiteral("XTest on ") + x11Place()};
    }
    case SessionDescription::Kind::waylandWithXWayland:
    case SessionDescription::Kind::waylandWithoutXWayland: {
        // XTest would reach XWayland windows only, and report success for a native window
        // that never gets the text: without a Wayland way to type, the clipboard takes it.
        QString reason;
        // When there is no virtual keyboard, reason holds the explanation, and it is used again
        // below: in the portal's reason line, or as the reason of the unavailable service.
        if (!VirtualKeyboardTyper::isAvailable(m_session.waylandDisplay, &reason)) {
            const RemoteDesktopSession::Status portal = RemoteDesktopSession::probe();
            // Any state but absent selects the portal, so being chosen does not mean that the
            // person has already agreed. typing() and typesThroughPortal() use the same test and
            // must go on agreeing with this one.
            if (portal.state != RemoteDesktopSession::State::absent) {
                PortalTyper::Options options;
                options.x11Display = m_session.x11Display;
                options.waylandDisplay = m_session.waylandDisplay;
                // A function and not a value, because the focused window can change between
                // choosing the back end and pasting. It captures copies of the two display names,
                // not this.
                options.pasteTarget = [x11 = m_session.x11Display, wayland = m_session.waylandDisplay] {
                    return focusedPasteTarget(x11, wayland);
                };
                // The typer pastes through data-control where the compositor offers it (KDE).
                const QString dataControl = DataControlClipboard::protocol(m_session.waylandDisplay);
                // Used in the reason line only. It names the way a paste takes, in order:
                // data-control if the compositor has it, else the XWayland display, else a note
                // that there is none.
                const QString pasteFrom =
                    !dataControl.isEmpty() ? QStringLiteral("through %1 on Wayland %2").arg(dataControl, waylandPlace())
                    : m_session.hasX11Display() ? QStringLiteral("on ") + x11Place()
                                                : QStringLiteral("on no XWayland");
                // In the reason, the version fills %1 first. The two texts then go in with a
                // single arg call, which replaces %2 and %3 in one pass, so a percent marker
                // inside reason could not be mistaken for the place of pasteFrom.
                return {std::make_shared<TextInsertionService>(QStringLiteral("RemoteDesktop portal"),
                                                               [options](const QString& text, QString* rest) {
                                                                   return PortalTyper::type(text, options, rest);
                                                               }),
                        QStringLiteral("RemoteDesktop portal"),
                        QStringLiteral("org.freedesktop.portal.RemoteDesktop version %1 (%2): the layout's "
                                       "characters typed, the others pasted from the clipboard %3")
                            .arg(portal.portalVersion)
                            .arg(reason, pasteFrom)};
            }
            return {std::make_shared<TextInsertionService>(TextInsertionService::unavailable(reason)),
                    QStringLiteral("none"), QStringLiteral("none: ") + reason};
        }
        VirtualKeyboardTyper::Options options;
        options.displayName = m_session.waylandDisplay;
        options.x11Display = m_session.x11Display;
        // Asked through a function for the same reason as the paste target: the answer belongs to
        // the window focused at the time, and that changes while the back end lives.
        options.readsKeysIn16Bits = [x11 = m_session.x11Display] { return focusedWindowReadsKeysIn16Bits(x11); };
        return {std::make_shared<TextInsertionService>(QStringLiteral("virtual keyboard"),
                                                       [options](const QString& text, QString* rest) {
                                                           return VirtualKeyboardTyper::type(text, options, rest);
                                                       }),
                QStringLiteral("virtual keyboard"),
                QStringLiteral("zwp_virtual_keyboard_v1 on Wayland %1, with a keymap of its own").arg(waylandPlace())};
    }
    case SessionDescription::Kind::none:
        break;
    }
    return {std::make_shared<TextInsertionService>(TextInsertionService::unavailable(QStringLiteral("no X display"))),
            QStringLiteral("none"), QStringLiteral("none: no graphical session")};
}

DesktopBackend<ClipboardWriting> DesktopPlatform::clipboard() const
{
    QString reason;
    switch (m_session.kind()) {
    case SessionDescription::Kind::x11:
        reason = QStringLiteral("Qt's clipboard on ") + x11Place();
        break;
    case SessionDescription::Kind::waylandWithXWayland:
    case SessionDescription::Kind::waylandWithoutXWayland: {
        QString problem;
        // An empty name means that data-control cannot be used, and problem then says why. That
        // text ends up in the reason line of whichever fallback is taken.
        const QString protocol = DataControlClipboard::protocol(m_session.waylandDisplay, &problem);
        if (!protocol.isEmpty()) {
            return {std::make_shared<DataControlClipboard>(DataControlClipboard::Options{
                        m_session.waylandDisplay, DataControlClipboard::thisProgramAsKeeper()}),
                    QStringLiteral("data-control"),
                    QStringLiteral("%1 on Wayland %2: set without a window, kept after exit")
                        .arg(protocol, waylandPlace())};
        }
        // All three conditions are needed for the X11 route. XDG_CURRENT_DESKTOP can be a list
        // such as "ubuntu:GNOME", hence contains. The Qt platform can be a list too: "xcb;wayland"
        // yields "xcb" and passes, while "wayland;xcb" yields "wayland" and falls through to the
        // focus-bound case below.
        if (m_session.kind() == SessionDescription::Kind::waylandWithXWayland &&
            m_session.currentDesktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive) &&
            guiPlatform().section(QLatin1Char(';'), 0, 0).trimmed() == QLatin1String("xcb")) {
            // An X11 selection owner needs no focus, and the compositor hands it to Wayland
            // applications (measured with mutter 43).
            reason = QStringLiteral("Qt's clipboard on %1, handed to Wayland applications by the compositor (%2)")
                         .arg(x11Place(), problem);
            break;
        }
        reason = QStringLiteral("Qt's clipboard, only while a Vocalith window has the focus (%1)").arg(problem);
        break;
    }
    case SessionDescription::Kind::none:
        reason = QStringLiteral("Qt's clipboard; without a graphical session there is none");
        break;
    }
    // Reached by X11, by Wayland without data-control and by a session without graphics: the
    // service is the same for them, and only the reason tells them apart.
    return {std::make_shared<ClipboardService>(), QStringLiteral("Qt"), reason};
}

DesktopBackend<SelectionDetecting> DesktopPlatform::selectionDetector() const
{
    const DesktopPlatform platform = *this;
    AtspiBridge::FocusSeedHint hint;
    QString reason = QStringLiteral("AT-SPI, the focus looked for in the accessibility tree, the active window first");
    // XWayland's input focus names no native Wayland window, and stays empty while one has the
    // keyboard: under Wayland the accessibility tree alone says where the focus is.
    if (m_session.kind() == SessionDescription::Kind::x11) {
        // Captures the display name alone. The hint is set for plain X11 only and keeps its
        // default value in the other sessions.
        hint = [display = m_session.x11Display] { return focusedWindowProcessId(display); };
        reason = QStringLiteral("AT-SPI, the focus looked for in the application that has the X input focus on ") +
                 x11Place();
    }
    // Whether the last read found a focused object on the bus: a window off the bus may be a
    // browser that cannot show its selection there.
    auto focusFound = std::make_shared<std::atomic<bool>>(false);
    // focusFound links the two callbacks: this one records whether a focused object was found, and
    // unreadable below consumes the record. It is shared because both closures outlive this
    // function, and atomic so that they may run on different threads.
    auto reader = std::make_shared<AccessibilitySelectionReader>([platform] { return platform.hasAccessibility(); },
                                                                 [hint, focusFound] {
                                                                     AccessibleElement focused =
                                                                         AtspiBridge::shared().focusedElement(hint);
                                                                     focusFound->store(static_cast<bool>(focused));
                                                                     return focused;
                                                                 });
    auto unreadable = [focusFound, session = m_session]() -> QString {
        // Reads and clears the flag in one step, so a successful find silences the remedy once.
        // After a read that stored true, the first call returns an empty string; a second call
        // without a new read goes on to look for a browser.
        if (focusFound->exchange(false)) {
            return {};
        }
        const std::optional<OffBusBrowser> browser = offBusBrowserInFocus(
            session.x11Display, session.waylandDisplay, session.kind() == SessionDescription::Kind::x11);
        // An empty string means that there is nothing to tell the person.
        return browser ? offBusBrowserRemedy(browser->name) : QString();
    };
    return {std::make_shared<AccessibilitySelectionDetector>(reader, unreadable), QStringLiteral("AT-SPI"), reason};
}

DesktopBackend<PermissionProviding> DesktopPlatform::permissions(std::function<QString()> keyName) const
{
    const DesktopPlatform platform = *this;
    // The probes are positional: microphone, accessibility, input monitoring, then the action that
    // turns the accessibility bus on. The first three work on the copied platform and probe again
    // at each call, so a permission granted meanwhile shows at the next check.
    auto service = std::make_shared<PermissionService>(PermissionService::Probes{
        [platform] { return platform.microphone().usable(); },
        [platform] { return platform.hasAccessibility(); },
        [platform, keyName] {
            // The key is looked up inside the probe and not once outside it, so a key changed
            // while the program runs is the one checked. keyName may be empty, and calling an
            // empty std::function would throw, hence the test.
            return platform.keyMonitoring(keyName ? PushToTalkKey::fromName(keyName()) : PushToTalkKey::configured())
                .canListen;
        },
        [] { return enableAccessibilityBus(); },
    });
    if (!m_session.hasX11Display()) {
        return {service, QStringLiteral("PulseAudio, AT-SPI, evdev"),
                QStringLiteral("microphone: PulseAudio; accessibility: none without an X display; input monitoring: "
                               "evdev")};
    }
    // The text holds %1 twice, and the single arg call fills both places.
    return {service, QStringLiteral("PulseAudio, XTest, AT-SPI, evdev, XInput2"),
            QStringLiteral("microphone: PulseAudio; accessibility: XTest on %1 and the accessibility bus; input "
                           "monitoring: evdev, or XInput2 on %1")
                .arg(x11Place())};
}

DesktopBackend<Notifying> DesktopPlatform::notifier() const
{
    return {std::make_shared<NotificationService>(), QStringLiteral("D-Bus"),
            QStringLiteral("org.freedesktop.Notifications on the session bus")};
}

DesktopBackend<Chiming> DesktopPlatform::chime() const
{
    if (m_session.hasX11Display()) {
        // The bell callback keeps its own copy of the display name, since the service can outlive
        // this object.
        return {std::make_shared<SystemChimeService>(SystemChimeService::defaultSoundPath(),
                                                     [display = m_session.x11Display] { ringX11Bell(display); }),
                QStringLiteral("libcanberra"), QStringLiteral("libcanberra, else the X bell on ") + x11Place()};
    }
    // An empty Beep takes the place of the bell callback, because ringing the bell needs an X
    // display.
    return {std::make_shared<SystemChimeService>(SystemChimeService::defaultSoundPath(), SystemChimeService::Beep{}),
            QStringLiteral("libcanberra"),
            QStringLiteral("libcanberra, else silence (no X bell without an X display)")};
}

DesktopBackend<SettingsOpening> DesktopPlatform::settingsOpener() const
{
    auto opener = std::make_shared<SettingsOpener>(m_session.currentDesktop, &SettingsOpener::launch);
    // The microphone pane stands for all panes when the name and the reason are chosen: a first
    // address that has a program counts as a settings page of the desktop. first() needs a list
    // that is not empty, so settingsAddresses has to return at least one address for any desktop,
    // an unknown or empty one included.
    const bool desktopPages =
        !settingsAddresses(SettingsPane::microphone, m_session.currentDesktop).first().program.isEmpty();
    if (desktopPages) {
        return {opener, QStringLiteral("desktop settings"),
                QStringLiteral("%1's settings pages, else the help pages").arg(m_session.currentDesktop)};
    }
    return {opener, QStringLiteral("help pages"),
            m_session.currentDesktop.isEmpty()
                ? QStringLiteral("the help pages (XDG_CURRENT_DESKTOP is not set)")
                : QStringLiteral("the help pages (no settings pages known for %1)").arg(m_session.currentDesktop)};
}

// Under Wayland every Qt 6 window, whatever its flags, is a toplevel that the compositor
// focuses (and Debian 12 has no Qt 6 layer shell), while on XWayland an override-redirect window
// stays unmanaged: with XWayland there, the windows run on it.
QString DesktopPlatform::guiPlatform() const
{
    // The user's value wins as it is, lists included, so callers that need the plugin that runs
    // take the part before the first semicolon. A value of blanks counts as not set.
    if (!m_session.qtPlatform.trimmed().isEmpty()) {
        return m_session.qtPlatform.trimmed();
    }
    return m_session.kind() == SessionDescription::Kind::waylandWithXWayland ? QStringLiteral("xcb") : QString();
}

bool DesktopPlatform::typesThroughPortal() const
{
    const bool wayland = m_session.kind() == SessionDescription::Kind::waylandWithXWayland ||
                         m_session.kind() == SessionDescription::Kind::waylandWithoutXWayland;
    // The order saves work: the portal is probed only under Wayland and only when the virtual
    // keyboard is missing, the same order in which typingBackEnd decides.
    return wayland && !VirtualKeyboardTyper::isAvailable(m_session.waylandDisplay) &&
           RemoteDesktopSession::probe().state != RemoteDesktopSession::State::absent;
}

std::optional<QString> DesktopPlatform::pastedOnActiveLayout() const
{
    const std::optional<KeymapFacts> facts = PortalTyper::layoutFacts(m_session.x11Display);
    if (!facts) {
        // No value says that the layout could not be read. An empty string would instead claim
        // that nothing has to be pasted.
        return std::nullopt;
    }
    // Letters and marks of the languages people dictate in most, and typography.
    static const QString common =
        QStringLiteral("\u00e0\u00e1\u00e2\u00e4\u00e3\u00e5\u00e6\u00e7\u00e8\u00e9\u00ea\u00eb\u00ec\u00ed\u00ee"
                       "\u00ef\u00f1\u00f2\u00f3\u00f4\u00f6\u00f5\u00f8\u00f9\u00fa\u00fb\u00fc\u00df\u00c9\u00c0"
                       "\u00c7\u00d6\u00dc\u00c4\u0153\u0142\u017c\u0107\u0105\u0119\u0161\u010d\u017e\u0159"
                       "\u2013\u2014\u201c\u201d\u2018\u2019\u201e\u00ab\u00bb\u2026\u20ac\u00a3\u00b0\u00bf\u00a1"
                       "~^`@{}[]|\\<>");
    // The answer is limited to the characters listed above. Others that the layout lacks are not
    // reported here.
    return PortalTyper::pastedCharacters(common, *facts);
}

QString DesktopPlatform::portalConsentSteps() const
{
    const RemoteDesktopSession::Status portal = RemoteDesktopSession::probe();
    if (portal.state == RemoteDesktopSession::State::absent) {
        return PortalTyper::remedyFor(portal.state);
    }
    // Tested before the version, because the advice below about ticking and sharing in a dialog
    // does not apply where no dialog appears.
    if (m_session.currentDesktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive)) {
        // Measured with xdg-desktop-portal-kde 5.27: a keyboard-only session starts without a dialog.
        return QStringLiteral("none needed: KDE Plasma's portal (version %1) allows typing from the keyboard alone "
                              "without asking, when Vocalith starts")
            .arg(portal.portalVersion);
    }
    QString steps = QStringLiteral(
        "Vocalith asks when it starts, or when you choose \u201cAllow Vocalith to type\u201d in its window: tick "
        "\u201cAllow remote interaction\u201d and choose \u201cShare\u201d in the desktop's dialog.");
    // Restore tokens came with version 2 of the RemoteDesktop portal. From there on, a token file
    // on disk means that an answer has been kept ("remembers"), and no file means that it is still
    // to come ("will remember"). Version 1 takes the other branch.
    if (portal.portalVersion >= 2) {
        steps +=
            QFileInfo::exists(RemoteDesktopSession::restoreTokenPath())
                ? QStringLiteral(" The desktop remembers the answer (portal version %1).").arg(portal.portalVersion)
                : QStringLiteral(" The desktop will remember the answer (portal version %1).")
                      .arg(portal.portalVersion);
    } else {
        steps += QStringLiteral(" This desktop's portal (version %1) cannot remember it: the dialog comes once "
                                "every time Vocalith starts.")
                     .arg(portal.portalVersion);
    }
    return steps;
}

std::optional<QString> DesktopPlatform::trayHost() const
{
    const std::optional<QDBusConnection> bus = sessionBusIfPresent();
    // interface() returns null when the connection is not open, so it is tested before it is used
    // below.
    if (!bus || !bus->interface()) {
        return std::nullopt;
    }
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    // value() of a failed D-Bus reply is a default-constructed one, here false, so a call that
    // fails reads as "no tray host" and not as an error.
    if (!bus->interface()->isServiceRegistered(watcher).value()) {
        return std::nullopt;
    }
    return QStringLiteral("%1 (%2)").arg(watcher, bus->interface()->serviceOwner(watcher).value());
}

void DesktopPlatform::prepareTyping() const
{
    if (m_session.kind() != SessionDescription::Kind::waylandWithXWayland &&
        m_session.kind() != SessionDescription::Kind::waylandWithoutXWayland) {
        return;
    }
    // Has to come before the virtual keyboard is prepared: in a portal session the thing to set up
    // is the consent, and the function ends there.
    if (typesThroughPortal()) {
        RemoteDesktopSession::shared().start();  // the consent dialog, at start-up
        return;
    }
    VirtualKeyboardTyper::Options options;
    options.displayName = m_session.waylandDisplay;
    options.x11Display = m_session.x11Display;
    // The thread is detached and outlives this call, so it takes the options by value. The result
    // is dropped, and a failed preparation is not reported from here. This line is also reached
    // under Wayland when neither the virtual keyboard nor the portal is there.
    std::thread([options] { [[maybe_unused]] const auto prepared = VirtualKeyboardTyper::prepare(options); }).detach();
}

HUDPlacement DesktopPlatform::hudPlacement() const
{
    switch (m_session.kind()) {
    case SessionDescription::Kind::x11:
        // The margin counts only where the first value, whether the HUD can be shown, is true; the
        // refusals below pass 0.
        return {true, hudBottomMargin, QStringLiteral("an unmanaged window on %1 takes no focus").arg(x11Place())};
    case SessionDescription::Kind::waylandWithXWayland:
        // Qt tries the plugins of a list in turn: the first is the one that runs.
        if (guiPlatform().section(QLatin1Char(';'), 0, 0).trimmed() != QLatin1String("xcb")) {
            // With QT_QPA_PLATFORM set to "wayland;xcb" the first plugin is "wayland", and the HUD
            // is refused. With the variable unset, guiPlatform() gives "xcb" for this kind of
            // session and the HUD is shown.
            return {false, 0,
                    QStringLiteral("QT_QPA_PLATFORM=%1 keeps Vocalith's windows off XWayland, and on Wayland a Qt 6 "
                                   "window takes the focus; unset it to show the HUD on %2")
                        .arg(guiPlatform(), x11Place())};
        }
        return {true, hudBottomMargin, QStringLiteral("an unmanaged window on %1 takes no focus").arg(x11Place())};
    case SessionDescription::Kind::waylandWithoutXWayland:
        return {false, 0, QStringLiteral("a Qt 6 window on Wayland takes the focus; there is no layer shell for it")};
    case SessionDescription::Kind::none:
        break;
    }
    return {false, 0, QStringLiteral("no graphical session")};
}

KeyMonitoringReport DesktopPlatform::keyMonitoring(const PushToTalkKey& key) const
{
    KeyMonitoringReport report;
    // An unknown key has no code to look for, so the report goes back with its defaults and no
    // device is examined.
    if (!key.isKnown()) {
        return report;
    }
    const QString folder = EvdevKeySource::Options{}.directory;
    report.devices = EvdevKeySource::survey(folder, key.evdevCode);
    report.inputFolderExists = QFileInfo::exists(folder);
    // One usable device is enough. With no devices at all, any_of gives false and the next ways
    // are tried.
    report.canListen = std::any_of(report.devices.begin(), report.devices.end(),
                                   [](const InputDeviceReport& device) { return device.usable; });
    // Each further way is probed only while nothing before it can listen. An untouched
    // globalShortcuts or xinput2 in the report therefore means "not asked", not "not available".
    if (!report.canListen && isWayland(m_session)) {
        QString whyNot;
        int version = 0;
        Availability portal = GlobalShortcutsKeySource::probe(&version);
        if (portal.available && !GlobalShortcutsKeySource::triggerFor(key, &whyNot)) {
            // The portal is there but cannot serve this key, so the whole answer is replaced: not
            // available, with the key's own reason. This keeps canListen below false, and XInput2
            // still gets its turn.
            portal = {false, whyNot};
        } else if (portal.available) {
            portal.reason = QStringLiteral("org.freedesktop.portal.GlobalShortcuts version %1").arg(version);
        }
        report.globalShortcuts = portal;
        report.canListen = portal.available;
    }
    if (!report.canListen && !key.isFn() && key.x11Keycode() > 0) {
        // Whether there is a display is not part of the condition above: onX11Display checks it,
        // and without one the report says "no X display" instead of leaving XInput2 out.
        report.xinput2 = onX11Display(m_session, &XInputKeySource::isAvailable);
        report.canListen = report.xinput2->available;
    }
    return report;
}

Availability DesktopPlatform::typing() const
{
    switch (m_session.kind()) {
    case SessionDescription::Kind::waylandWithXWayland:
    case SessionDescription::Kind::waylandWithoutXWayland: {
        Availability availability;
        availability.available = VirtualKeyboardTyper::isAvailable(m_session.waylandDisplay, &availability.reason);
        if (availability.available) {
            // An available back end carries no reason, so anything the probe wrote is dropped.
            availability.reason.clear();
        } else if (const RemoteDesktopSession::Status portal = RemoteDesktopSession::probe();
                   portal.state != RemoteDesktopSession::State::absent) {
            // The portal types once the person allows it; the permission row asks.
            availability = {true, {}};
        } else {
            // Both ways have failed, and the reason names both: the virtual keyboard's problem
            // comes first and the portal's detail is appended.
            availability.reason += QStringLiteral("; no RemoteDesktop portal either (%1)").arg(portal.detail);
        }
        return availability;
    }
    case SessionDescription::Kind::x11:
    case SessionDescription::Kind::none:
        break;
    }
    // A session without graphics comes here as well and gets "no X display", without any X server
    // being contacted.
    return onX11Display(m_session, &XTestTyper::isAvailable);
}

AccessibilityBusStatus DesktopPlatform::accessibilityBus() const
{
    return accessibilityBusStatus();
}

bool DesktopPlatform::hasAccessibility() const
{
    // The accessibility bus is asked only when typing is possible. The selection reader uses this
    // as its test too, so it gets a no where nothing can type, even if the bus is on.
    return typing().available && accessibilityBus().enabled;
}

std::vector<MicrophoneSource> DesktopPlatform::microphones() const
{
    return listMicrophones();
}

MicrophoneStatus DesktopPlatform::microphone() const
{
    return probeMicrophone();
}

std::optional<QString> DesktopPlatform::notificationServer() const
{
    return NotificationService::serverDescription();
}

}  // namespace vocalith
