<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>ConfigurationView</name>
    <message>
        <source>Typing</source>
        <translation>Tippen</translation>
    </message>
    <message>
        <source>Click &quot;Open Microphone Settings&quot; below</source>
        <translation>Klicken Sie unten auf „Mikrofoneinstellungen öffnen“</translation>
    </message>
    <message>
        <source>Connect a microphone and choose it as the input device</source>
        <translation>Schließen Sie ein Mikrofon an und wählen Sie es als Eingabegerät</translation>
    </message>
    <message>
        <source>Make sure the input is not muted</source>
        <translation>Achten Sie darauf, dass der Eingang nicht stummgeschaltet ist</translation>
    </message>
    <message>
        <source>Come back here and click Refresh</source>
        <translation>Kommen Sie hierher zurück und klicken Sie auf „Aktualisieren“</translation>
    </message>
    <message>
        <source>Click &quot;Request Permissions&quot; below to turn on the desktop&apos;s accessibility support</source>
        <translation>Klicken Sie unten auf „Berechtigungen anfordern“, um die Barrierefreiheit der Arbeitsumgebung einzuschalten</translation>
    </message>
    <message>
        <source>Restart the applications you want to dictate into</source>
        <translation>Starten Sie die Anwendungen neu, in die Sie diktieren möchten</translation>
    </message>
    <message>
        <source>Open a terminal</source>
        <translation>Öffnen Sie ein Terminal</translation>
    </message>
    <message>
        <source>Run: sudo usermod -aG input $USER</source>
        <translation>Führen Sie aus: sudo usermod -aG input $USER</translation>
    </message>
    <message>
        <source>Log out and log in again</source>
        <translation>Melden Sie sich ab und wieder an</translation>
    </message>
    <message>
        <source>Vocalith Configuration</source>
        <translation>Vocalith einrichten</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Einrichtung</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Einstellungen</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Konto</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Angemeldet</translation>
    </message>
    <message>
        <source>Sign Out</source>
        <translation>Abmelden</translation>
    </message>
    <message>
        <source>Signing in...</source>
        <translation>Anmeldung läuft …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Sign in with Google</source>
        <translation>Mit Google anmelden</translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation>Berechtigungen</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>Click &quot;Allow Microphone Access&quot; below</source>
        <translation>Klicken Sie unten auf „Mikrofonzugriff erlauben“</translation>
    </message>
    <message>
        <source>Click &quot;Allow&quot; in the prompt that appears</source>
        <translation>Klicken Sie in der erscheinenden Abfrage auf „Erlauben“</translation>
    </message>
    <message>
        <source>Allow Microphone Access</source>
        <translation>Mikrofonzugriff erlauben</translation>
    </message>
    <message>
        <source>Open Microphone Settings</source>
        <translation>Mikrofoneinstellungen öffnen</translation>
    </message>
    <message>
        <source>Allow Vocalith to type</source>
        <translation>Vocalith das Tippen erlauben</translation>
    </message>
    <message>
        <source>Accessibility</source>
        <translation>Barrierefreiheit</translation>
    </message>
    <message>
        <source>Open Accessibility Settings</source>
        <translation>Einstellungen zur Barrierefreiheit öffnen</translation>
    </message>
    <message>
        <source>Input Monitoring</source>
        <translation>Tastaturüberwachung</translation>
    </message>
    <message>
        <source>Open Input Monitoring Settings</source>
        <translation>Einstellungen zur Tastaturüberwachung öffnen</translation>
    </message>
    <message>
        <source>Request Permissions</source>
        <translation>Berechtigungen anfordern</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Aktualisieren</translation>
    </message>
    <message>
        <source>GNOME runs Vocalith from this keyboard shortcut: press the key once to start dictating and once more to stop.</source>
        <translation>GNOME startet Vocalith über dieses Tastenkürzel: Drücken Sie die Taste einmal, um das Diktat zu beginnen, und noch einmal, um es zu beenden.</translation>
    </message>
    <message>
        <source>Add GNOME Shortcut</source>
        <translation>GNOME-Tastenkürzel hinzufügen</translation>
    </message>
    <message>
        <source>Remove GNOME Shortcut</source>
        <translation>GNOME-Tastenkürzel entfernen</translation>
    </message>
    <message>
        <source>On sway or Hyprland without the &quot;input&quot; group, the compositor can watch the key instead: add these lines to its configuration.</source>
        <translation>Unter sway oder Hyprland ohne die Gruppe „input“ kann stattdessen der Compositor die Taste beobachten: Fügen Sie diese Zeilen zu seiner Konfiguration hinzu.</translation>
    </message>
    <message>
        <source>Try it</source>
        <translation>Ausprobieren</translation>
    </message>
    <message>
        <source>1. Click the text box below</source>
        <translation>1. Klicken Sie in das Textfeld unten</translation>
    </message>
    <message>
        <source>2. Hold the %1 key and speak</source>
        <translation>2. Halten Sie die Taste %1 gedrückt und sprechen Sie</translation>
    </message>
    <message>
        <source>3. Release %1 — your words appear in the box</source>
        <translation>3. Lassen Sie %1 los – Ihre Worte erscheinen im Feld</translation>
    </message>
    <message>
        <source>Grant all permissions above to get started.</source>
        <translation>Erteilen Sie oben alle Berechtigungen, um zu beginnen.</translation>
    </message>
    <message>
        <source>Sign in above to get started.</source>
        <translation>Melden Sie sich oben an, um zu beginnen.</translation>
    </message>
    <message>
        <source>Your transcribed text will appear here</source>
        <translation>Ihr transkribierter Text erscheint hier</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Fertig</translation>
    </message>
    <message>
        <source>Vocalith will keep running. Open it from the application launcher to come back to this window.</source>
        <translation>Vocalith läuft weiter. Öffnen Sie es aus dem Anwendungsstarter, um zu diesem Fenster zurückzukehren.</translation>
    </message>
    <message>
        <source>Vocalith will keep running and appear as</source>
        <translation>Vocalith läuft weiter und erscheint als</translation>
    </message>
    <message>
        <source>in the system tray.</source>
        <translation>im Systemabschnitt der Kontrollleiste.</translation>
    </message>
    <message>
        <source>On GNOME, also allow typing in the Typing row</source>
        <translation>Erlauben Sie unter GNOME auch das Tippen in der Zeile „Tippen“</translation>
    </message>
    <message>
        <source>Vocalith records your voice to transcribe it. Connect a microphone and choose it as the input in the sound settings.</source>
        <translation>Vocalith nimmt Ihre Stimme auf, um sie zu transkribieren. Schließen Sie ein Mikrofon an und wählen Sie es in den Toneinstellungen als Eingang.</translation>
    </message>
    <message>
        <source>On this desktop Vocalith types into other applications once you allow it. Until then, dictated text goes to the clipboard.</source>
        <translation>In dieser Arbeitsumgebung tippt Vocalith in andere Anwendungen, sobald Sie es erlauben. Bis dahin kommt diktierter Text in die Zwischenablage.</translation>
    </message>
    <message>
        <source>Vocalith types transcribed text into your active text field and reads the text you selected. Turn on the desktop&apos;s accessibility support so that it can.</source>
        <translation>Vocalith tippt transkribierten Text in Ihr aktives Textfeld und liest den Text, den Sie ausgewählt haben. Schalten Sie dafür die Barrierefreiheit der Arbeitsumgebung ein.</translation>
    </message>
    <message>
        <source>Vocalith listens for the %1 key to start and stop recording. To read the keyboard, your user needs to be in the &quot;input&quot; group.</source>
        <translation>Vocalith wartet auf die Taste %1, um die Aufnahme zu starten und zu beenden. Um die Tastatur zu lesen, muss Ihr Benutzer in der Gruppe „input“ sein.</translation>
    </message>
    <message>
        <source>On GNOME, a keyboard shortcut starts and stops dictation: add it here and GNOME lists it with your other shortcuts. This is what will be added:</source>
        <translation>Unter GNOME startet und beendet ein Tastenkürzel das Diktat: Fügen Sie es hier hinzu, und GNOME führt es bei Ihren anderen Tastenkürzeln auf. Dies wird hinzugefügt:</translation>
    </message>
    <message>
        <source>Scroll the window</source>
        <translation>Fenster rollen</translation>
    </message>
    <message>
        <source>The GNOME shortcut</source>
        <translation>Das GNOME-Tastenkürzel</translation>
    </message>
    <message>
        <source>Lines for the compositor&apos;s configuration</source>
        <translation>Zeilen für die Konfiguration des Compositors</translation>
    </message>
</context>
<context>
    <name>DesktopErrors</name>
    <message>
        <source>Input Monitoring permission is required for Fn key detection.</source>
        <translation>Für die Erkennung der Fn-Taste ist die Berechtigung zur Tastaturüberwachung nötig.</translation>
    </message>
    <message>
        <source>Unable to create a global keyboard event tap for Fn key monitoring.</source>
        <translation>Die Tastatur kann für die Fn-Taste nicht systemweit beobachtet werden.</translation>
    </message>
    <message>
        <source>Unable to create run loop source for Fn key monitoring.</source>
        <translation>Die Beobachtung der Fn-Taste kann nicht eingerichtet werden.</translation>
    </message>
    <message>
        <source>Accessibility permission is required to insert text.</source>
        <translation>Zum Einfügen von Text ist die Berechtigung für Barrierefreiheit nötig.</translation>
    </message>
    <message>
        <source>Unable to create keyboard event source.</source>
        <translation>Tastatureingaben können nicht erzeugt werden.</translation>
    </message>
    <message>
        <source>Typing into other applications has not been allowed.</source>
        <translation>Das Tippen in andere Anwendungen wurde nicht erlaubt.</translation>
    </message>
    <message>
        <source>The text did not arrive in the field as it was typed.</source>
        <translation>Der Text ist nicht so im Feld angekommen, wie er getippt wurde.</translation>
    </message>
    <message>
        <source>The field may hold part of it, or other characters: check it before you paste.</source>
        <translation>Das Feld enthält vielleicht einen Teil davon oder andere Zeichen: Prüfen Sie es, bevor Sie einfügen.</translation>
    </message>
    <message>
        <source>%1 started before accessibility was turned on, so a selection in it cannot be read and typing could replace it. Restart %1 to dictate into it.</source>
        <translation>%1 wurde gestartet, bevor die Barrierefreiheit eingeschaltet war; eine Auswahl darin kann daher nicht gelesen werden, und Tippen könnte sie ersetzen. Starten Sie %1 neu, um hinein zu diktieren.</translation>
    </message>
    <message>
        <source>Unable to create keyboard events for text insertion.</source>
        <translation>Für das Einfügen des Textes können keine Tastatureingaben erzeugt werden.</translation>
    </message>
</context>
<context>
    <name>DictationCoordinator</name>
    <message>
        <source>Vocalith</source>
        <translation>Vocalith</translation>
    </message>
    <message>
        <source>Vocalith Error</source>
        <translation>Vocalith-Fehler</translation>
    </message>
    <message>
        <source>OPENAI_API_KEY is not configured.</source>
        <translation>OPENAI_API_KEY ist nicht eingerichtet.</translation>
    </message>
    <message>
        <source>Could not insert into the active field. Transcript copied to clipboard.</source>
        <translation>Einfügen in das aktive Feld nicht möglich. Das Transkript wurde in die Zwischenablage kopiert.</translation>
    </message>
    <message>
        <source>Could not insert text. Copied to clipboard.</source>
        <translation>Text konnte nicht eingefügt werden. In die Zwischenablage kopiert.</translation>
    </message>
    <message>
        <source>Microphone access is required.</source>
        <translation>Mikrofonzugriff ist nötig.</translation>
    </message>
    <message>
        <source>Accessibility access is required for text insertion.</source>
        <translation>Zum Einfügen von Text ist Barrierefreiheit nötig.</translation>
    </message>
    <message>
        <source>Input Monitoring access is required for Fn detection.</source>
        <translation>Für die Erkennung der Fn-Taste ist Tastaturüberwachung nötig.</translation>
    </message>
</context>
<context>
    <name>DictationError</name>
    <message>
        <source>Permission denied: %1</source>
        <translation>Berechtigung verweigert: %1</translation>
    </message>
    <message>
        <source>Audio error: %1</source>
        <translation>Tonfehler: %1</translation>
    </message>
    <message>
        <source>API error: %1</source>
        <translation>Dienstfehler: %1</translation>
    </message>
    <message>
        <source>Insertion error: %1</source>
        <translation>Fehler beim Einfügen: %1</translation>
    </message>
    <message>
        <source>OPENAI_API_KEY is missing.</source>
        <translation>OPENAI_API_KEY fehlt.</translation>
    </message>
</context>
<context>
    <name>DictationSection</name>
    <message>
        <source>Idle</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
    <message>
        <source>Transcribing</source>
        <translation>Wird transkribiert</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Wird bearbeitet</translation>
    </message>
    <message>
        <source>Typing</source>
        <translation>Tippen</translation>
    </message>
    <message>
        <source>Dictation</source>
        <translation>Diktat</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source>Provider</source>
        <translation>Dienst</translation>
    </message>
    <message>
        <source>No recent transcripts</source>
        <translation>Keine letzten Transkripte</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>Zuletzt</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Kopieren</translation>
    </message>
    <message>
        <source>Type Last Again</source>
        <translation>Letztes erneut tippen</translation>
    </message>
    <message>
        <source>Retry Last Recording</source>
        <translation>Letzte Aufnahme erneut versuchen</translation>
    </message>
    <message>
        <source>Quit Vocalith</source>
        <translation>Vocalith beenden</translation>
    </message>
    <message>
        <source>Type Last Again closes this window and types into the window that has the focus then.</source>
        <translation>„Letztes erneut tippen“ schließt dieses Fenster und tippt in das Fenster, das danach den Fokus hat.</translation>
    </message>
</context>
<context>
    <name>PermissionRow</name>
    <message>
        <source>%1 — Not granted</source>
        <translation>%1 – nicht erteilt</translation>
    </message>
</context>
<context>
    <name>PreferencesPage</name>
    <message>
        <source>Push-to-talk key</source>
        <translation>Sprechtaste</translation>
    </message>
    <message>
        <source>Push-to-talk key: %1</source>
        <translation>Sprechtaste: %1</translation>
    </message>
    <message>
        <source>Press the key you want to hold</source>
        <translation>Drücken Sie die Taste, die Sie halten möchten</translation>
    </message>
    <message>
        <source>Choose Key…</source>
        <translation>Taste wählen …</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Press the key you want to hold.</source>
        <translation>Drücken Sie die Taste, die Sie halten möchten.</translation>
    </message>
    <message>
        <source>Hold to talk</source>
        <translation>Zum Sprechen gedrückt halten</translation>
    </message>
    <message>
        <source>Press to start, press again to stop</source>
        <translation>Drücken zum Starten, erneut drücken zum Beenden</translation>
    </message>
    <message>
        <source>Speech service</source>
        <translation>Sprachdienst</translation>
    </message>
    <message>
        <source>Your own keys are kept in the desktop&apos;s keyring. A signed-in account&apos;s keys come first, then these, then OPENAI_API_KEY and DEEPGRAM_API_KEY from the environment.</source>
        <translation>Ihre eigenen Schlüssel werden im Schlüsselbund der Arbeitsumgebung aufbewahrt. Die Schlüssel eines angemeldeten Kontos gehen vor, dann diese, dann OPENAI_API_KEY und DEEPGRAM_API_KEY aus der Umgebung.</translation>
    </message>
    <message>
        <source>OpenAI key</source>
        <translation>OpenAI-Schlüssel</translation>
    </message>
    <message>
        <source>Deepgram key</source>
        <translation>Deepgram-Schlüssel</translation>
    </message>
    <message>
        <source>OpenAI-compatible server</source>
        <translation>OpenAI-kompatibler Server</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Server</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modell</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Speichern</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Testen</translation>
    </message>
    <message>
        <source>Language and microphone</source>
        <translation>Sprache und Mikrofon</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Sprache</translation>
    </message>
    <message>
        <source>A language code such as en, de or pt-BR</source>
        <translation>Ein Sprachcode wie en, de oder pt-BR</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Mikrofon</translation>
    </message>
    <message>
        <source>Input level</source>
        <translation>Eingangspegel</translation>
    </message>
    <message>
        <source>Vocabulary</source>
        <translation>Wortschatz</translation>
    </message>
    <message>
        <source>Names and terms you use, separated by commas: the service listens for them. At most 50, each at most 40 characters.</source>
        <translation>Namen und Begriffe, die Sie verwenden, durch Kommas getrennt: Der Dienst achtet auf sie. Höchstens 50, jeder höchstens 40 Zeichen lang.</translation>
    </message>
    <message>
        <source>Vocalith, Kubernetes, Zoë Saldaña</source>
        <translation>Vocalith, Kubernetes, Zoë Saldaña</translation>
    </message>
    <message>
        <source>Start Vocalith when I log in</source>
        <translation>Vocalith bei der Anmeldung starten</translation>
    </message>
    <message>
        <source>Show the live transcript in the recording HUD</source>
        <translation>Das Live-Transkript in der Aufnahmeanzeige zeigen</translation>
    </message>
    <message>
        <source>Save %1</source>
        <translation>%1 speichern</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Entfernen</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>%1 entfernen</translation>
    </message>
    <message>
        <source>Paste an OpenAI key (sk-…)</source>
        <translation>OpenAI-Schlüssel einfügen (sk-…)</translation>
    </message>
    <message>
        <source>Paste a Deepgram API key</source>
        <translation>Deepgram-API-Schlüssel einfügen</translation>
    </message>
    <message>
        <source>%1 stored: %2</source>
        <translation>%1 gespeichert: %2</translation>
    </message>
</context>
<context>
    <name>RecordingHUDView</name>
    <message>
        <source>Edit</source>
        <translation>Bearbeiten</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Wird bearbeitet</translation>
    </message>
    <message>
        <source>Transcribing</source>
        <translation>Wird transkribiert</translation>
    </message>
    <message>
        <source>Recording an edit</source>
        <translation>Aufnahme einer Bearbeitung</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Aufnahme</translation>
    </message>
</context>
<context>
    <name>vocalith::AccountSession</name>
    <message>
        <source>Vocalith</source>
        <translation>Vocalith</translation>
    </message>
    <message>
        <source>Deepgram API key is not configured.</source>
        <translation>Der Deepgram-API-Schlüssel ist nicht eingerichtet.</translation>
    </message>
    <message>
        <source>Sign in with Google to start dictating.</source>
        <translation>Melden Sie sich mit Google an, um zu diktieren.</translation>
    </message>
    <message>
        <source>Session restore failed: %1</source>
        <translation>Die Sitzung konnte nicht wiederhergestellt werden: %1</translation>
    </message>
</context>
<context>
    <name>vocalith::ConfigurationControlling</name>
    <message>
        <source>Sign-in required</source>
        <translation>Anmeldung nötig</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Bereit</translation>
    </message>
    <message>
        <source>Not enough permissions</source>
        <translation>Nicht genug Berechtigungen</translation>
    </message>
</context>
<context>
    <name>vocalith::ConfigurationWindowState</name>
    <message>
        <source>The desktop is asking now: answer its “Remote desktop” dialog. </source>
        <translation>Die Arbeitsumgebung fragt gerade: Beantworten Sie ihren Dialog „Entfernte Arbeitsfläche“. </translation>
    </message>
    <message>
        <source>Name: %1
Command: %2
Key: %3</source>
        <translation>Name: %1
Befehl: %2
Taste: %3</translation>
    </message>
    <message>
        <source>GNOME&apos;s keyboard shortcuts cannot be reached here: %1.</source>
        <translation>Die Tastenkürzel von GNOME sind hier nicht erreichbar: %1.</translation>
    </message>
    <message>
        <source>The shortcut was not added: %1</source>
        <translation>Das Tastenkürzel wurde nicht hinzugefügt: %1</translation>
    </message>
    <message>
        <source>Added. Press %1 once to start dictating and once more to stop.</source>
        <translation>Hinzugefügt. Drücken Sie %1 einmal, um das Diktat zu beginnen, und noch einmal, um es zu beenden.</translation>
    </message>
    <message>
        <source>The shortcut was not removed: %1</source>
        <translation>Das Tastenkürzel wurde nicht entfernt: %1</translation>
    </message>
    <message>
        <source>Removed.</source>
        <translation>Entfernt.</translation>
    </message>
    <message>
        <source>This desktop cannot let Vocalith type: ask whoever set up this computer to install the desktop&apos;s portal for GNOME or KDE Plasma. Until then, dictated text goes to the clipboard.</source>
        <translation>In dieser Arbeitsumgebung kann Vocalith nicht tippen: Bitten Sie die Person, die diesen Rechner eingerichtet hat, das Portal der Arbeitsumgebung für GNOME oder KDE Plasma zu installieren. Bis dahin kommt diktierter Text in die Zwischenablage.</translation>
    </message>
    <message>
        <source>Nothing to do: KDE Plasma lets Vocalith type without asking.</source>
        <translation>Nichts zu tun: KDE Plasma lässt Vocalith ohne Nachfrage tippen.</translation>
    </message>
    <message>
        <source>This desktop asks again every time Vocalith starts.</source>
        <translation>Diese Arbeitsumgebung fragt bei jedem Start von Vocalith erneut.</translation>
    </message>
    <message>
        <source>The desktop remembers your answer.</source>
        <translation>Die Arbeitsumgebung merkt sich Ihre Antwort.</translation>
    </message>
    <message>
        <source>The desktop will remember your answer.</source>
        <translation>Die Arbeitsumgebung wird sich Ihre Antwort merken.</translation>
    </message>
    <message>
        <source>Typing is not allowed now; until it is, dictated text goes to the clipboard. </source>
        <translation>Tippen ist gerade nicht erlaubt; bis es erlaubt ist, kommt diktierter Text in die Zwischenablage. </translation>
    </message>
    <message>
        <source>Vocalith cannot type into other applications on this desktop: dictated text goes to the clipboard, ready to paste.</source>
        <translation>Vocalith kann in dieser Arbeitsumgebung nicht in andere Anwendungen tippen: Diktierter Text kommt in die Zwischenablage, bereit zum Einfügen.</translation>
    </message>
    <message>
        <source>Vocalith types into other applications with the desktop&apos;s permission.</source>
        <translation>Vocalith tippt mit Erlaubnis der Arbeitsumgebung in andere Anwendungen.</translation>
    </message>
    <message>
        <source>Characters your keyboard layout lacks are pasted instead of typed: %1, emoji and other scripts.</source>
        <translation>Zeichen, die Ihrer Tastaturbelegung fehlen, werden eingefügt statt getippt: %1, Emoji und andere Schriften.</translation>
    </message>
    <message>
        <source>Vocalith types into other applications as a keyboard of its own.</source>
        <translation>Vocalith tippt als eigene Tastatur in andere Anwendungen.</translation>
    </message>
    <message>
        <source>There is no tray icon on this desktop: open Vocalith from the application launcher to come back to this window.</source>
        <translation>In dieser Arbeitsumgebung gibt es kein Symbol in der Kontrollleiste: Öffnen Sie Vocalith aus dem Anwendungsstarter, um zu diesem Fenster zurückzukehren.</translation>
    </message>
    <message>
        <source>Vocalith asks when it starts, or when you choose “Allow Vocalith to type” here: tick “Allow remote interaction” and choose “Share” in the desktop&apos;s dialog.</source>
        <translation>Vocalith fragt beim Start oder wenn Sie hier „Vocalith das Tippen erlauben“ wählen: Kreuzen Sie im Dialog der Arbeitsumgebung „Fernsteuerung erlauben“ an und wählen Sie „Freigeben“.</translation>
    </message>
</context>
<context>
    <name>vocalith::DictationPresenter</name>
    <message>
        <source>The recording stops in %1 seconds: a recording is limited to %2.</source>
        <translation>Die Aufnahme endet in %1 Sekunden: Eine Aufnahme ist auf %2 begrenzt.</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1 Minuten</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 Sekunden</translation>
    </message>
    <message>
        <source>Vocalith</source>
        <translation>Vocalith</translation>
    </message>
</context>
<context>
    <name>vocalith::MenuBarController</name>
    <message>
        <source>Vocalith Error</source>
        <translation>Vocalith-Fehler</translation>
    </message>
    <message>
        <source>%1 The recording is still kept.</source>
        <translation>%1 Die Aufnahme bleibt aufbewahrt.</translation>
    </message>
    <message>
        <source>Vocalith</source>
        <translation>Vocalith</translation>
    </message>
    <message>
        <source>The transcript could not be typed; it is on the clipboard.</source>
        <translation>Das Transkript konnte nicht getippt werden; es liegt in der Zwischenablage.</translation>
    </message>
</context>
<context>
    <name>vocalith::PreferencesController</name>
    <message>
        <source>No key can be read here (%1). Name the key with `vocalith config set push-to-talk-key NAME`, or bind it in the compositor (below, on the Setup page).</source>
        <translation>Hier kann keine Taste gelesen werden (%1). Nennen Sie die Taste mit „vocalith config set push-to-talk-key NAME“ oder binden Sie sie im Compositor (unten, auf der Seite „Einrichtung“).</translation>
    </message>
    <message>
        <source>Press the key you want to hold.</source>
        <translation>Drücken Sie die Taste, die Sie halten möchten.</translation>
    </message>
    <message>
        <source>Using your account&apos;s key.</source>
        <translation>Der Schlüssel Ihres Kontos wird verwendet.</translation>
    </message>
    <message>
        <source>Using your own key from the keyring (%1).</source>
        <translation>Ihr eigener Schlüssel aus dem Schlüsselbund wird verwendet (%1).</translation>
    </message>
    <message>
        <source>Using %1 from the environment.</source>
        <translation>%1 aus der Umgebung wird verwendet.</translation>
    </message>
    <message>
        <source>No %1 key: sign in, or store your own key below.</source>
        <translation>Kein %1-Schlüssel: Melden Sie sich an oder speichern Sie unten Ihren eigenen Schlüssel.</translation>
    </message>
    <message>
        <source>Storing the %1 key…</source>
        <translation>Der %1-Schlüssel wird gespeichert …</translation>
    </message>
    <message>
        <source>The %1 key is stored in the keyring.</source>
        <translation>Der %1-Schlüssel ist im Schlüsselbund gespeichert.</translation>
    </message>
    <message>
        <source>The %1 key is removed from the keyring.</source>
        <translation>Der %1-Schlüssel wurde aus dem Schlüsselbund entfernt.</translation>
    </message>
    <message>
        <source>Saved.</source>
        <translation>Gespeichert.</translation>
    </message>
    <message>
        <source>Saved; VOCALITH_OPENAI_BASE_URL in the environment still decides the server.</source>
        <translation>Gespeichert; VOCALITH_OPENAI_BASE_URL in der Umgebung bestimmt weiterhin den Server.</translation>
    </message>
    <message>
        <source>Sending one second of silence…</source>
        <translation>Eine Sekunde Stille wird gesendet …</translation>
    </message>
    <message>
        <source>The test recording could not be made: %1</source>
        <translation>Die Testaufnahme konnte nicht erstellt werden: %1</translation>
    </message>
    <message>
        <source>%1 answered with “%2”.</source>
        <translation>%1 hat mit „%2“ geantwortet.</translation>
    </message>
    <message>
        <source>%1 works: it heard nothing in the silence.</source>
        <translation>%1 funktioniert: In der Stille hat er nichts gehört.</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Systemvorgabe</translation>
    </message>
    <message>
        <source>System default (%1)</source>
        <translation>Systemvorgabe (%1)</translation>
    </message>
    <message>
        <source>%1 (default)</source>
        <translation>%1 (Vorgabe)</translation>
    </message>
    <message>
        <source>%1 (not connected)</source>
        <translation>%1 (nicht angeschlossen)</translation>
    </message>
</context>
<context>
    <name>vocalith::TrayItem</name>
    <message>
        <source>Status: %1</source>
        <translation>Status: %1</translation>
    </message>
    <message>
        <source>Provider</source>
        <translation>Dienst</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>Zuletzt</translation>
    </message>
    <message>
        <source>Copy to the clipboard</source>
        <translation>In die Zwischenablage kopieren</translation>
    </message>
    <message>
        <source>Type Last Again</source>
        <translation>Letztes erneut tippen</translation>
    </message>
    <message>
        <source>Retry Last Recording</source>
        <translation>Letzte Aufnahme erneut versuchen</translation>
    </message>
    <message>
        <source>Configure</source>
        <translation>Einrichten</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Beenden</translation>
    </message>
</context>
</TS>
