/*
 * Probes the desktop, the microphone and the stored credentials, prints a labelled line for each
 * finding, and ends with a verdict that is also the exit status. The probes come from one
 * DesktopPlatform built from the environment; keyReport uses it to find a way to watch the
 * push-to-talk key. A failed probe does not stop the report, so one run shows all the problems.
 * The session, the key, the microphone, typing, the accessibility bus and the credentials count
 * towards the verdict, and the other lines only inform. With `--latency` none of this runs, and
 * the recorded dictation times are printed instead.
 */
#include "app/cli/Commands.h"

#include "account/DeviceIdentityStore.h"
#include "account/FileSessionStore.h"
#include "account/KeyringKeyStore.h"
#include "app/cli/CompositorBindings.h"
#include "core/DesktopInterfaces.h"
#include "core/DictationTiming.h"
#include "desktop/DesktopPlatform.h"
#include "desktop/PushToTalkKey.h"
#include "desktop/gnome/GnomeCustomShortcut.h"

#include <QFileInfo>
#include <QSettings>

#include <cstdio>

namespace vocalith::cli {

namespace {

// The label and its colon are padded to 20 columns. "Default microphone:" takes 19, so the texts
// line up; a label too long for the column would push its text to the right, not be cut.
void line(const QString& label, const QString& text)
{
    std::printf("%-20s %s\n", qPrintable(label + QLatin1Char(':')), qPrintable(text));
}

bool isPresent(const char* variable)
{
    // A variable holding only spaces counts as missing, just like one that is not set.
    return !qEnvironmentVariable(variable).trimmed().isEmpty();
}

// `canListen` goes into the verdict and the "Input monitoring" line; `text` is filled in either
// way, with the back end found or with the reasons there is none.
struct KeyReport {
    bool canListen = false;
    QString text;
};

// Tries evdev, then the GlobalShortcuts portal, then XInput2, and returns at the first that can
// watch the key. `why` collects the reason each one failed, so a later success still says why
// evdev was passed over, and a final failure lists them all.
KeyReport keyReport(const PushToTalkKey& key, const DesktopPlatform& desktop)
{
    // An unknown name is answered before any device is probed, as there is no key to look for.
    if (!key.isKnown()) {
        return {false, QStringLiteral("\"%1\" is not a key name; set Vocalith.PushToTalkKey to an evdev key name "
                                      "such as rightctrl, f13 or pause")
                           .arg(key.name)};
    }
    const KeyMonitoringReport report = desktop.keyMonitoring(key);
    QStringList usable;
    // Counts only the devices whose reason mentions "permission", so the count depends on the
    // wording of that reason. A device unusable for another reason is left out of it.
    int unreadable = 0;
    for (const auto& device : report.devices) {
        if (device.usable) {
            usable << (device.name.isEmpty() ? device.path : QStringLiteral("%1 (%2)").arg(device.path, device.name));
        } else if (device.reason.contains(QStringLiteral("permission"))) {
            ++unreadable;
        }
    }
    // One usable device is enough, even when others cannot be read.
    if (!usable.isEmpty()) {
        return {true, QStringLiteral("%1 via evdev, watching %2").arg(key.name, usable.join(QStringLiteral(", ")))};
    }
    // The order matters: while some devices are unreadable, it cannot be said that no keyboard has
    // the key, so that conclusion comes last.
    QString why;
    if (!report.inputFolderExists) {
        why = QStringLiteral("there is no /dev/input");
    } else if (unreadable > 0) {
        why = QStringLiteral("%1 input devices are not readable").arg(unreadable);
        // The group is the way only where no other back end can watch the key (Fn: none can).
        if (key.isFn() || !report.xinput2 || !report.xinput2->available) {
            why += QStringLiteral(": join the \"input\" group (sudo usermod -aG input $USER) and log in again");
        }
    } else {
        why = QStringLiteral("no keyboard under /dev/input has this key");
    }
    // When there is no report on the portal, nothing is said about it. A portal that was looked at
    // but is unavailable adds its reason to `why`.
    if (report.globalShortcuts) {
        if (report.globalShortcuts->available) {
            return {true, QStringLiteral("%1 via the desktop's GlobalShortcuts portal (%2), held to dictate; the "
                                         "desktop's shortcut settings can change it under \"vocalith\" (evdev: %3)")
                              .arg(key.name, report.globalShortcuts->reason, why)};
        }
        why += QStringLiteral("; GlobalShortcuts portal: ") + report.globalShortcuts->reason;
    }
    if (report.xinput2) {
        if (report.xinput2->available) {
            // XWayland hands keys to X clients only while one of its windows has the focus.
            if (!desktop.session().waylandDisplay.isEmpty()) {
                // Still counts as able to listen, so this limit does not fail the verdict; the
                // text carries the warning instead.
                return {true, QStringLiteral("%1 via XInput2 only while an XWayland window has the focus; over "
                                             "Wayland windows use a desktop key binding (below) (evdev: %2)")
                                  .arg(key.name, why)};
            }
            return {true, QStringLiteral("%1 via X11 XInput2 (evdev: %2)").arg(key.name, why)};
        }
        why += QStringLiteral("; XInput2: ") + report.xinput2->reason;
    } else if (key.isFn()) {
        why += QStringLiteral("; only evdev sees fn (or choose another key in Vocalith.PushToTalkKey)");
    }
    // For example "f13 cannot be watched: no keyboard under /dev/input has this key; XInput2: "
    // followed by the reason XInput2 gave.
    return {false, QStringLiteral("%1 cannot be watched: %2").arg(key.name, why)};
}

// The last ten dictations' stage times and the median of each stage, from the record the
// running application keeps.
int printLatency()
{
    const LatencyRecordFile records(LatencyRecordFile::defaultPath());
    std::vector<DictationTiming> timings = records.read();
    // Having no record yet is a normal state, not a failure, so the exit status is 0.
    if (timings.empty()) {
        std::printf("No dictation timed yet (%s): dictate once, then ask again.\n", qPrintable(records.path()));
        return 0;
    }
    constexpr size_t shown = 10;
    // The test keeps `end() - shown` from pointing before the beginning. With 14 timings the first
    // 4 are erased and the newest 10 stay.
    if (timings.size() > shown) {
        timings.erase(timings.begin(), timings.end() - shown);
    }
    std::printf("The last %zu dictations, oldest first; milliseconds (- where a stage did not happen):\n\n",
                timings.size());
    // The table is made from the shortened list, so its medians cover the dictations shown and not
    // the whole record.
    for (const QString& row : latencyTable(timings)) {
        std::printf("%s\n", qPrintable(row));
    }
    return 0;
}

}  // namespace

// Says, one line each, whether everything dictation needs is in place here; exit status 0
// when dictation can work. Keys are reported as present or missing, never shown.
int runDoctor(const QStringList& arguments)
{
    // Accepted anywhere among the arguments. It returns before the desktop is probed, so the exit
    // status then says nothing about whether dictation can work.
    if (arguments.contains(QStringLiteral("--latency"))) {
        return printLatency();
    }
    // Cleared below only when there is no graphical session. The other conditions are joined to it
    // at the very end, after their lines have been printed.
    bool ready = true;

    const DesktopPlatform desktop(SessionDescription::fromEnvironment());
    const QString display = desktop.session().x11Display;
    // "wayland-0" is the name Wayland clients try when WAYLAND_DISPLAY is not set. It is only
    // shown, and only in the two Wayland cases.
    const QString wayland =
        desktop.session().waylandDisplay.isEmpty() ? QStringLiteral("wayland-0") : desktop.session().waylandDisplay;
    switch (desktop.session().kind()) {
    case SessionDescription::Kind::waylandWithXWayland:
        line(QStringLiteral("Session"),
             QStringLiteral("Wayland (%1; XWayland on %2 for Vocalith's own windows)").arg(wayland, display));
        break;
    case SessionDescription::Kind::waylandWithoutXWayland:
        line(QStringLiteral("Session"), QStringLiteral("Wayland without XWayland (%1)").arg(wayland));
        break;
    case SessionDescription::Kind::x11:
        line(QStringLiteral("Session"), QStringLiteral("X11 (DISPLAY %1)").arg(display));
        break;
    case SessionDescription::Kind::none:
        line(QStringLiteral("Session"), QStringLiteral("no graphical session (DISPLAY is not set)"));
        ready = false;
        break;
    }
    const bool onWayland = desktop.session().kind() == SessionDescription::Kind::waylandWithXWayland ||
                           desktop.session().kind() == SessionDescription::Kind::waylandWithoutXWayland;
    // Only the reasons of the typer and the clipboard are printed here. Whether typing works is
    // asked separately further down.
    const auto typer = desktop.typer();
    line(QStringLiteral("Typing"), typer.reason);
    const auto clipboard = desktop.clipboard();
    line(QStringLiteral("Clipboard"), clipboard.reason);
    // The consent and pasting lines apply only to typing through the portal, so they are left out
    // on X11 and wherever another way of typing is used.
    const bool portal = onWayland && desktop.typesThroughPortal();
    if (portal) {
        line(QStringLiteral("Typing consent"), desktop.portalConsentSteps());
        // Three answers: no value means the layout could not be read, an empty text means it lacks
        // none of the common characters, and otherwise the text lists those it lacks. `!pasted`
        // tests for the missing value, not for an empty text.
        const std::optional<QString> pasted = desktop.pastedOnActiveLayout();
        line(QStringLiteral("Pasted, not typed"),
             !pasted ? QStringLiteral("the active layout cannot be read; every character it lacks is pasted")
             : pasted->isEmpty()
                 ? QStringLiteral("none of the common accented letters and symbols: the active layout has them")
                 : QStringLiteral("%1, emoji and other scripts: the active layout lacks them, so a text is typed up "
                                  "to the first of them and pasted from there (your clipboard is put back)")
                       .arg(*pasted));
    }

    // The same key is used for the compositor lines near the end, so both parts of the report
    // speak of one key.
    const PushToTalkKey key = PushToTalkKey::configured();
    const KeyReport keys = keyReport(key, desktop);
    line(QStringLiteral("Push-to-talk key"), keys.text);

    const MicrophoneStatus microphone = desktop.microphone();
    line(QStringLiteral("Microphone"),
         microphone.usable() ? QStringLiteral("granted")
                             : QStringLiteral("denied: %1; start PulseAudio or PipeWire and choose a default input "
                                              "device (pavucontrol, or your desktop's sound settings)")
                                   .arg(microphone.problem));

    const Availability typing = desktop.typing();
    const bool canType = typing.available;
    const QString& typingReason = typing.reason;
    const AccessibilityBusStatus bus = desktop.accessibilityBus();
    // Granted only when typing works and the accessibility bus is on. When typing fails, that is
    // explained first, in the terms of the session; the bus is named as the cause only when typing
    // works. With both failing on X11, this line speaks of XTEST, and the bus's state appears in
    // its own line below.
    if (canType && bus.enabled) {
        line(QStringLiteral("Accessibility"), QStringLiteral("granted"));
    } else if (!canType && onWayland) {
        line(QStringLiteral("Accessibility"),
             QStringLiteral("denied: %1; on Wayland Vocalith types through the compositor's virtual keyboard "
                            "(zwp_virtual_keyboard_v1: sway, Hyprland, river, labwc, wayfire) or, on GNOME and KDE "
                            "Plasma, through the desktop's remote desktop portal (install xdg-desktop-portal-gnome "
                            "or xdg-desktop-portal-kde); elsewhere dictated text goes to the clipboard with a notice")
                 .arg(typingReason));
    } else if (!canType) {
        line(QStringLiteral("Accessibility"),
             QStringLiteral("denied: %1; Vocalith types through the X server's XTEST extension, so run it in an X11 "
                            "session")
                 .arg(typingReason));
    } else {
        line(QStringLiteral("Accessibility"),
             QStringLiteral("denied: the accessibility bus is %1; turn it on in Vocalith's setup window, or with "
                            "\"gsettings set org.gnome.desktop.interface toolkit-accessibility true\", then restart "
                            "the applications you dictate into")
                 .arg(bus.present ? QStringLiteral("off") : QStringLiteral("not running")));
    }

    line(QStringLiteral("Input monitoring"),
         keys.canListen
             ? QStringLiteral("granted")
             : QStringLiteral("denied: see the push-to-talk key above, or use a compositor binding (below)"));

    // `enabled` is tested before `present`, so "not running" is said only when neither holds.
    line(QStringLiteral("Accessibility bus"),
         bus.enabled   ? QStringLiteral("on (org.a11y.Bus, IsEnabled)")
         : bus.present ? QStringLiteral("present but off (IsEnabled is false)")
                       : QStringLiteral("not running on the session bus (at-spi-bus-launcher, package "
                                        "at-spi2-core, normally starts with the desktop)"));

    line(QStringLiteral("Default microphone"), microphone.usable() ? microphone.defaultSource : QStringLiteral("none"));

    // Outside the verdict as well: without a notification service only the notices are lost.
    const std::optional<QString> notifications = desktop.notificationServer();
    line(QStringLiteral("Notifications"),
         notifications ? *notifications
                       : QStringLiteral("no notification service on the session bus (notices are off)"));

    // Not part of the verdict: everything the tray offers is in the configuration window too.
    const std::optional<QString> tray = desktop.trayHost();
    line(QStringLiteral("Tray"),
         tray ? QStringLiteral("shown by %1").arg(*tray)
              : QStringLiteral("no tray host on the session bus (GNOME shows tray icons only with an extension such "
                               "as AppIndicator): opening Vocalith from the application launcher brings up its "
                               "window"));

    // Not part of the verdict: dictation works without the HUD.
    const HUDPlacement hud = desktop.hudPlacement();
    // The reason is printed whether the HUD is shown or left out.
    line(QStringLiteral("HUD"), (hud.shown ? QStringLiteral("shown: ") : QStringLiteral("left out: ")) + hud.reason);

    const QSettings preferences(preferencesFilePath(), QSettings::IniFormat);
    const QString provider = preferences.value(QStringLiteral("Vocalith.TranscriptionProvider")).toString();
    const bool openAIKey = isPresent("OPENAI_API_KEY");
    const bool deepgramKey = isPresent("DEEPGRAM_API_KEY");
    // As the session store reads it: only a regular file, never through a link.
    const QFileInfo session(defaultSessionDirectory() + QStringLiteral("/session.json"));
    // Judged by the file alone, which is not opened: the line says that a sign-in is stored, not
    // that the service would accept it.
    const bool signedIn = session.isFile() && !session.isSymLink();
    // Turns a finding into a word, so what is printed for an environment key does not depend on
    // its value.
    auto state = [](bool present) { return present ? QStringLiteral("present") : QStringLiteral("missing"); };
    // An unset provider, or any text other than exactly "deepgram", counts as OpenAI from here on.
    const bool deepgram = provider == QLatin1String("deepgram");
    // The person's own keys, in the keyring when there is one.
    // Only a keyring that runs is read: starting one may ask for its password.
    const Availability keyring = KeyringKeyStore::availability(false);
    // Says why no keys are listed, and is replaced below when the keyring can be read. A keyring
    // that is available only once started is reported as not running, and one that is not
    // available even then with its reason.
    QString keyringText = KeyringKeyStore::availability(true).available
                              ? QStringLiteral("the keyring is not running (it starts when a key is stored or read)")
                              : QStringLiteral("no keyring (") + KeyringKeyStore::availability(true).reason + u')';
    bool keyringHasProviderKey = false;
    if (keyring.available) {
        QStringList held;
        for (const TranscriptionProvider each : allTranscriptionProviders) {
            const Result<QString> stored = KeyringKeyStore::readNow(each);
            const QString title =
                each == TranscriptionProvider::deepgram ? QStringLiteral("Deepgram") : QStringLiteral("OpenAI");
            // The failed read is tested first, because only a successful one has a value to look
            // at. A stored key is shown in masked form.
            held << title + u' ' +
                        (!stored                    ? QStringLiteral("unreadable")
                         : stored.value().isEmpty() ? QStringLiteral("none")
                                                    : KeyringKeyStore::masked(stored.value()));
            // Both providers' keys are listed, but only the chosen one's counts. With Deepgram
            // chosen, the OpenAI key compares false with true and is passed over; with OpenAI
            // chosen, it compares false with false and counts.
            if (stored && !stored.value().isEmpty() && (each == TranscriptionProvider::deepgram) == deepgram) {
                keyringHasProviderKey = true;
            }
        }
        keyringText = QStringLiteral("keyring: ") + held.join(QStringLiteral(", "));
    }
    // A key for the other provider does not help: with Deepgram chosen, OPENAI_API_KEY alone
    // leaves this false.
    const bool providerKey = (deepgram ? deepgramKey : openAIKey) || keyringHasProviderKey;
    QString keysText =
        QStringLiteral("OPENAI_API_KEY %1, DEEPGRAM_API_KEY %2, stored sign-in %3")
            .arg(state(openAIKey), state(deepgramKey), signedIn ? QStringLiteral("yes") : QStringLiteral("no"));
    // A stored sign-in is enough by itself, so the advice appears only when there is neither a
    // sign-in nor a key for the chosen provider.
    if (!providerKey && !signedIn) {
        // The placeholders are numbered by argument, not by position: %2, the provider's name, is
        // used twice. For Deepgram this gives `vocalith key set deepgram` and DEEPGRAM_API_KEY.
        keysText +=
            QStringLiteral("; sign in from Vocalith's window, store a key with `vocalith key set %2`, or set %1 "
                           "for the %2 provider")
                .arg(deepgram ? QStringLiteral("DEEPGRAM_API_KEY") : QStringLiteral("OPENAI_API_KEY"),
                     deepgram ? QStringLiteral("deepgram") : QStringLiteral("openai"));
    }
    line(QStringLiteral("Keys"), keysText);
    line(QStringLiteral("Key order"),
         QStringLiteral("the signed-in account's, then the keyring's, then the environment's; ") + keyringText);

    // Not part of the verdict: whether the compositor has the binding cannot be seen from here.
    const CompositorBindings bindings = CompositorBindings::forKey(key, CompositorBindings::command());
    // Printed on each full report, even when the key can already be watched, since the
    // configuration may be meant for another session.
    std::printf("\nPush-to-talk from a compositor binding (sway, Hyprland), for sessions where Vocalith cannot read "
                "the keyboard; add to the compositor's configuration:\n");
    // Comes before the lines because some notes lead into them, ending in "bind that:" or "the
    // lines are:".
    if (!bindings.note.isEmpty()) {
        std::printf("  %s\n", qPrintable(bindings.note));
    }
    for (const QString& binding : bindings.lines) {
        std::printf("  %s\n", qPrintable(binding));
    }
    // The variable may list several names, such as "ubuntu:GNOME", so it is searched and not
    // compared whole.
    if (desktop.session().currentDesktop.contains(QLatin1String("GNOME"), Qt::CaseInsensitive)) {
        // GNOME 43 has no global shortcuts portal and runs a shortcut's command on the press
        // only: press once to start, once to stop.
        const GnomeCustomShortcut::Status shortcut = GnomeCustomShortcut::status();
        if (shortcut.present) {
            std::printf("On GNOME: the custom shortcut \"%s\" runs \"%s\" on %s (press it once to start "
                        "dictating and once to stop).\n",
                        qPrintable(shortcut.present->name), qPrintable(shortcut.present->command),
                        qPrintable(shortcut.present->binding));
        } else {
            // When the shortcuts cannot be read, the reason is printed first and the instructions
            // still follow; when they can be read and none is found, the instructions stand alone.
            if (!shortcut.available) {
                std::printf("On GNOME: the custom shortcuts cannot be read (%s).\n", qPrintable(shortcut.reason));
            }
            std::printf("On GNOME: no Vocalith shortcut yet. Click \"Add GNOME Shortcut\" in Vocalith's window, or "
                        "in Settings, Keyboard, View and Customize Shortcuts, Custom Shortcuts, \"+\": name "
                        "\"Vocalith dictation\", command \"vocalith toggle\", and the key you want (press it once to "
                        "start dictating and once to stop).\n");
        }
    }
    // Shown only while the key cannot be watched, as the advice is to choose another key or to
    // join the group.
    if (desktop.session().currentDesktop.contains(QLatin1String("KDE"), Qt::CaseInsensitive) && !keys.canListen) {
        std::printf("On KDE Plasma: choose a key that is not a modifier (vocalith config set push-to-talk-key pause) "
                    "and Vocalith binds it through the desktop's GlobalShortcuts portal when it starts; or join the "
                    "\"input\" group.\n");
    }
    std::printf("\n");

    // All of these must hold together, except that a provider key or a stored sign-in will do for
    // the last. A missing session has already cleared `ready`, and nothing here can set it again.
    ready = ready && keys.canListen && microphone.usable() && canType && bus.enabled && (providerKey || signedIn);
    std::printf("%s\n", ready ? "Dictation can work." : "Dictation cannot work until the lines above are fixed.");
    // Scripts can rely on the status alone: 0 goes with "Dictation can work.", and 1 with the
    // other sentence.
    return ready ? 0 : 1;
}

}  // namespace vocalith::cli
