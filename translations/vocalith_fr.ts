<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>ConfigurationView</name>
    <message>
        <source>Typing</source>
        <translation>Saisie</translation>
    </message>
    <message>
        <source>Click &quot;Open Microphone Settings&quot; below</source>
        <translation>Cliquez ci-dessous sur «&#xa0;Ouvrir les réglages du microphone&#xa0;»</translation>
    </message>
    <message>
        <source>Connect a microphone and choose it as the input device</source>
        <translation>Branchez un microphone et choisissez-le comme périphérique d&apos;entrée</translation>
    </message>
    <message>
        <source>Make sure the input is not muted</source>
        <translation>Vérifiez que l&apos;entrée n&apos;est pas coupée</translation>
    </message>
    <message>
        <source>Come back here and click Refresh</source>
        <translation>Revenez ici et cliquez sur «&#xa0;Actualiser&#xa0;»</translation>
    </message>
    <message>
        <source>Click &quot;Request Permissions&quot; below to turn on the desktop&apos;s accessibility support</source>
        <translation>Cliquez ci-dessous sur «&#xa0;Demander les autorisations&#xa0;» pour activer l&apos;accessibilité du bureau</translation>
    </message>
    <message>
        <source>Restart the applications you want to dictate into</source>
        <translation>Redémarrez les applications dans lesquelles vous voulez dicter</translation>
    </message>
    <message>
        <source>Open a terminal</source>
        <translation>Ouvrez un terminal</translation>
    </message>
    <message>
        <source>Run: sudo usermod -aG input $USER</source>
        <translation>Exécutez&#xa0;: sudo usermod -aG input $USER</translation>
    </message>
    <message>
        <source>Log out and log in again</source>
        <translation>Fermez la session et rouvrez-la</translation>
    </message>
    <message>
        <source>Vocalith Configuration</source>
        <translation>Configuration de Vocalith</translation>
    </message>
    <message>
        <source>Setup</source>
        <translation>Mise en route</translation>
    </message>
    <message>
        <source>Preferences</source>
        <translation>Préférences</translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Compte</translation>
    </message>
    <message>
        <source>Signed in</source>
        <translation>Connecté</translation>
    </message>
    <message>
        <source>Sign Out</source>
        <translation>Se déconnecter</translation>
    </message>
    <message>
        <source>Signing in...</source>
        <translation>Connexion…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Sign in with Google</source>
        <translation>Se connecter avec Google</translation>
    </message>
    <message>
        <source>Permissions</source>
        <translation>Autorisations</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Click &quot;Allow Microphone Access&quot; below</source>
        <translation>Cliquez ci-dessous sur «&#xa0;Autoriser l&apos;accès au microphone&#xa0;»</translation>
    </message>
    <message>
        <source>Click &quot;Allow&quot; in the prompt that appears</source>
        <translation>Cliquez sur «&#xa0;Autoriser&#xa0;» dans la demande qui apparaît</translation>
    </message>
    <message>
        <source>Allow Microphone Access</source>
        <translation>Autoriser l&apos;accès au microphone</translation>
    </message>
    <message>
        <source>Open Microphone Settings</source>
        <translation>Ouvrir les réglages du microphone</translation>
    </message>
    <message>
        <source>Allow Vocalith to type</source>
        <translation>Autoriser Vocalith à saisir</translation>
    </message>
    <message>
        <source>Accessibility</source>
        <translation>Accessibilité</translation>
    </message>
    <message>
        <source>Open Accessibility Settings</source>
        <translation>Ouvrir les réglages d&apos;accessibilité</translation>
    </message>
    <message>
        <source>Input Monitoring</source>
        <translation>Surveillance du clavier</translation>
    </message>
    <message>
        <source>Open Input Monitoring Settings</source>
        <translation>Ouvrir les réglages de surveillance du clavier</translation>
    </message>
    <message>
        <source>Request Permissions</source>
        <translation>Demander les autorisations</translation>
    </message>
    <message>
        <source>Refresh</source>
        <translation>Actualiser</translation>
    </message>
    <message>
        <source>GNOME runs Vocalith from this keyboard shortcut: press the key once to start dictating and once more to stop.</source>
        <translation>GNOME lance Vocalith avec ce raccourci clavier&#xa0;: appuyez une fois sur la touche pour commencer la dictée et une fois de plus pour l&apos;arrêter.</translation>
    </message>
    <message>
        <source>Add GNOME Shortcut</source>
        <translation>Ajouter le raccourci GNOME</translation>
    </message>
    <message>
        <source>Remove GNOME Shortcut</source>
        <translation>Supprimer le raccourci GNOME</translation>
    </message>
    <message>
        <source>On sway or Hyprland without the &quot;input&quot; group, the compositor can watch the key instead: add these lines to its configuration.</source>
        <translation>Sous sway ou Hyprland sans le groupe «&#xa0;input&#xa0;», le compositeur peut surveiller la touche à la place&#xa0;: ajoutez ces lignes à sa configuration.</translation>
    </message>
    <message>
        <source>Try it</source>
        <translation>Essayer</translation>
    </message>
    <message>
        <source>1. Click the text box below</source>
        <translation>1. Cliquez dans la zone de texte ci-dessous</translation>
    </message>
    <message>
        <source>2. Hold the %1 key and speak</source>
        <translation>2. Maintenez la touche %1 enfoncée et parlez</translation>
    </message>
    <message>
        <source>3. Release %1 — your words appear in the box</source>
        <translation>3. Relâchez %1 — vos mots apparaissent dans la zone</translation>
    </message>
    <message>
        <source>Grant all permissions above to get started.</source>
        <translation>Accordez toutes les autorisations ci-dessus pour commencer.</translation>
    </message>
    <message>
        <source>Sign in above to get started.</source>
        <translation>Connectez-vous ci-dessus pour commencer.</translation>
    </message>
    <message>
        <source>Your transcribed text will appear here</source>
        <translation>Votre texte transcrit apparaîtra ici</translation>
    </message>
    <message>
        <source>Done</source>
        <translation>Terminé</translation>
    </message>
    <message>
        <source>Vocalith will keep running. Open it from the application launcher to come back to this window.</source>
        <translation>Vocalith continue de fonctionner. Ouvrez-le depuis le lanceur d&apos;applications pour revenir à cette fenêtre.</translation>
    </message>
    <message>
        <source>Vocalith will keep running and appear as</source>
        <translation>Vocalith continue de fonctionner et apparaît sous la forme</translation>
    </message>
    <message>
        <source>in the system tray.</source>
        <translation>dans la zone de notification.</translation>
    </message>
    <message>
        <source>On GNOME, also allow typing in the Typing row</source>
        <translation>Sous GNOME, autorisez aussi la saisie dans la ligne «&#xa0;Saisie&#xa0;»</translation>
    </message>
    <message>
        <source>Vocalith records your voice to transcribe it. Connect a microphone and choose it as the input in the sound settings.</source>
        <translation>Vocalith enregistre votre voix pour la transcrire. Branchez un microphone et choisissez-le comme entrée dans les réglages du son.</translation>
    </message>
    <message>
        <source>On this desktop Vocalith types into other applications once you allow it. Until then, dictated text goes to the clipboard.</source>
        <translation>Sur ce bureau, Vocalith saisit dans les autres applications dès que vous l&apos;autorisez. D&apos;ici là, le texte dicté va dans le presse-papiers.</translation>
    </message>
    <message>
        <source>Vocalith types transcribed text into your active text field and reads the text you selected. Turn on the desktop&apos;s accessibility support so that it can.</source>
        <translation>Vocalith saisit le texte transcrit dans votre champ de texte actif et lit le texte que vous avez sélectionné. Activez l&apos;accessibilité du bureau pour qu&apos;il le puisse.</translation>
    </message>
    <message>
        <source>Vocalith listens for the %1 key to start and stop recording. To read the keyboard, your user needs to be in the &quot;input&quot; group.</source>
        <translation>Vocalith guette la touche %1 pour démarrer et arrêter l&apos;enregistrement. Pour lire le clavier, votre utilisateur doit faire partie du groupe «&#xa0;input&#xa0;».</translation>
    </message>
    <message>
        <source>On GNOME, a keyboard shortcut starts and stops dictation: add it here and GNOME lists it with your other shortcuts. This is what will be added:</source>
        <translation>Sous GNOME, un raccourci clavier démarre et arrête la dictée&#xa0;: ajoutez-le ici et GNOME l&apos;affiche avec vos autres raccourcis. Voici ce qui sera ajouté&#xa0;:</translation>
    </message>
    <message>
        <source>Scroll the window</source>
        <translation>Faire défiler la fenêtre</translation>
    </message>
    <message>
        <source>The GNOME shortcut</source>
        <translation>Le raccourci GNOME</translation>
    </message>
    <message>
        <source>Lines for the compositor&apos;s configuration</source>
        <translation>Lignes pour la configuration du compositeur</translation>
    </message>
</context>
<context>
    <name>DesktopErrors</name>
    <message>
        <source>Input Monitoring permission is required for Fn key detection.</source>
        <translation>L&apos;autorisation de surveillance du clavier est nécessaire pour détecter la touche Fn.</translation>
    </message>
    <message>
        <source>Unable to create a global keyboard event tap for Fn key monitoring.</source>
        <translation>Impossible de surveiller le clavier dans tout le système pour la touche Fn.</translation>
    </message>
    <message>
        <source>Unable to create run loop source for Fn key monitoring.</source>
        <translation>Impossible de mettre en place la surveillance de la touche Fn.</translation>
    </message>
    <message>
        <source>Accessibility permission is required to insert text.</source>
        <translation>L&apos;autorisation d&apos;accessibilité est nécessaire pour insérer du texte.</translation>
    </message>
    <message>
        <source>Unable to create keyboard event source.</source>
        <translation>Impossible de produire des frappes au clavier.</translation>
    </message>
    <message>
        <source>Typing into other applications has not been allowed.</source>
        <translation>La saisie dans d&apos;autres applications n&apos;a pas été autorisée.</translation>
    </message>
    <message>
        <source>The text did not arrive in the field as it was typed.</source>
        <translation>Le texte n&apos;est pas arrivé dans le champ tel qu&apos;il a été tapé.</translation>
    </message>
    <message>
        <source>The field may hold part of it, or other characters: check it before you paste.</source>
        <translation>Le champ en contient peut-être une partie, ou d&apos;autres caractères&#xa0;: vérifiez-le avant de coller.</translation>
    </message>
    <message>
        <source>%1 started before accessibility was turned on, so a selection in it cannot be read and typing could replace it. Restart %1 to dictate into it.</source>
        <translation>%1 a été lancé avant l&apos;activation de l&apos;accessibilité&#xa0;: une sélection y est illisible et la frappe pourrait la remplacer. Relancez %1 pour y dicter.</translation>
    </message>
    <message>
        <source>Unable to create keyboard events for text insertion.</source>
        <translation>Impossible de produire les frappes au clavier pour insérer le texte.</translation>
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
        <translation>Erreur de Vocalith</translation>
    </message>
    <message>
        <source>OPENAI_API_KEY is not configured.</source>
        <translation>OPENAI_API_KEY n&apos;est pas configurée.</translation>
    </message>
    <message>
        <source>Could not insert into the active field. Transcript copied to clipboard.</source>
        <translation>Impossible d&apos;insérer dans le champ actif. La transcription a été copiée dans le presse-papiers.</translation>
    </message>
    <message>
        <source>Could not insert text. Copied to clipboard.</source>
        <translation>Impossible d&apos;insérer le texte. Copié dans le presse-papiers.</translation>
    </message>
    <message>
        <source>Microphone access is required.</source>
        <translation>L&apos;accès au microphone est nécessaire.</translation>
    </message>
    <message>
        <source>Accessibility access is required for text insertion.</source>
        <translation>L&apos;accessibilité est nécessaire pour insérer du texte.</translation>
    </message>
    <message>
        <source>Input Monitoring access is required for Fn detection.</source>
        <translation>La surveillance du clavier est nécessaire pour détecter la touche Fn.</translation>
    </message>
</context>
<context>
    <name>DictationError</name>
    <message>
        <source>Permission denied: %1</source>
        <translation>Autorisation refusée&#xa0;: %1</translation>
    </message>
    <message>
        <source>Audio error: %1</source>
        <translation>Erreur audio&#xa0;: %1</translation>
    </message>
    <message>
        <source>API error: %1</source>
        <translation>Erreur du service&#xa0;: %1</translation>
    </message>
    <message>
        <source>Insertion error: %1</source>
        <translation>Erreur d&apos;insertion&#xa0;: %1</translation>
    </message>
    <message>
        <source>OPENAI_API_KEY is missing.</source>
        <translation>OPENAI_API_KEY est absente.</translation>
    </message>
</context>
<context>
    <name>DictationSection</name>
    <message>
        <source>Idle</source>
        <translation>Inactif</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Enregistrement</translation>
    </message>
    <message>
        <source>Transcribing</source>
        <translation>Transcription</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Modification</translation>
    </message>
    <message>
        <source>Typing</source>
        <translation>Saisie</translation>
    </message>
    <message>
        <source>Dictation</source>
        <translation>Dictée</translation>
    </message>
    <message>
        <source>Status: %1</source>
        <translation>État&#xa0;: %1</translation>
    </message>
    <message>
        <source>Provider</source>
        <translation>Service</translation>
    </message>
    <message>
        <source>No recent transcripts</source>
        <translation>Aucune transcription récente</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>Récentes</translation>
    </message>
    <message>
        <source>Copy</source>
        <translation>Copier</translation>
    </message>
    <message>
        <source>Type Last Again</source>
        <translation>Saisir la dernière à nouveau</translation>
    </message>
    <message>
        <source>Retry Last Recording</source>
        <translation>Réessayer le dernier enregistrement</translation>
    </message>
    <message>
        <source>Quit Vocalith</source>
        <translation>Quitter Vocalith</translation>
    </message>
    <message>
        <source>Type Last Again closes this window and types into the window that has the focus then.</source>
        <translation>«&#xa0;Saisir la dernière à nouveau&#xa0;» ferme cette fenêtre et saisit le texte dans la fenêtre qui a alors le focus.</translation>
    </message>
</context>
<context>
    <name>PermissionRow</name>
    <message>
        <source>%1 — Not granted</source>
        <translation>%1 — non accordée</translation>
    </message>
</context>
<context>
    <name>PreferencesPage</name>
    <message>
        <source>Push-to-talk key</source>
        <translation>Touche de dictée</translation>
    </message>
    <message>
        <source>Push-to-talk key: %1</source>
        <translation>Touche de dictée&#xa0;: %1</translation>
    </message>
    <message>
        <source>Press the key you want to hold</source>
        <translation>Appuyez sur la touche que vous voulez maintenir</translation>
    </message>
    <message>
        <source>Choose Key…</source>
        <translation>Choisir la touche…</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Annuler</translation>
    </message>
    <message>
        <source>Press the key you want to hold.</source>
        <translation>Appuyez sur la touche que vous voulez maintenir.</translation>
    </message>
    <message>
        <source>Hold to talk</source>
        <translation>Maintenir pour parler</translation>
    </message>
    <message>
        <source>Press to start, press again to stop</source>
        <translation>Appuyer pour démarrer, appuyer de nouveau pour arrêter</translation>
    </message>
    <message>
        <source>Speech service</source>
        <translation>Service vocal</translation>
    </message>
    <message>
        <source>Your own keys are kept in the desktop&apos;s keyring. A signed-in account&apos;s keys come first, then these, then OPENAI_API_KEY and DEEPGRAM_API_KEY from the environment.</source>
        <translation>Vos propres clés sont conservées dans le trousseau de clés du bureau. Les clés d&apos;un compte connecté passent en premier, puis celles-ci, puis OPENAI_API_KEY et DEEPGRAM_API_KEY de l&apos;environnement.</translation>
    </message>
    <message>
        <source>OpenAI key</source>
        <translation>Clé OpenAI</translation>
    </message>
    <message>
        <source>Deepgram key</source>
        <translation>Clé Deepgram</translation>
    </message>
    <message>
        <source>OpenAI-compatible server</source>
        <translation>Serveur compatible OpenAI</translation>
    </message>
    <message>
        <source>Server</source>
        <translation>Serveur</translation>
    </message>
    <message>
        <source>Model</source>
        <translation>Modèle</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Enregistrer</translation>
    </message>
    <message>
        <source>Test</source>
        <translation>Tester</translation>
    </message>
    <message>
        <source>Language and microphone</source>
        <translation>Langue et microphone</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Langue</translation>
    </message>
    <message>
        <source>A language code such as en, de or pt-BR</source>
        <translation>Un code de langue comme en, fr ou pt-BR</translation>
    </message>
    <message>
        <source>Microphone</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>Input level</source>
        <translation>Niveau d&apos;entrée</translation>
    </message>
    <message>
        <source>Vocabulary</source>
        <translation>Vocabulaire</translation>
    </message>
    <message>
        <source>Names and terms you use, separated by commas: the service listens for them. At most 50, each at most 40 characters.</source>
        <translation>Les noms et termes que vous employez, séparés par des virgules&#xa0;: le service y prête attention. 50 au plus, de 40 caractères au plus chacun.</translation>
    </message>
    <message>
        <source>Vocalith, Kubernetes, Zoë Saldaña</source>
        <translation>Vocalith, Kubernetes, Zoë Saldaña</translation>
    </message>
    <message>
        <source>Start Vocalith when I log in</source>
        <translation>Lancer Vocalith à l&apos;ouverture de session</translation>
    </message>
    <message>
        <source>Show the live transcript in the recording HUD</source>
        <translation>Afficher la transcription en direct dans l&apos;indicateur d&apos;enregistrement</translation>
    </message>
    <message>
        <source>Save %1</source>
        <translation>Enregistrer la %1</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Supprimer</translation>
    </message>
    <message>
        <source>Remove %1</source>
        <translation>Supprimer la %1</translation>
    </message>
    <message>
        <source>Paste an OpenAI key (sk-…)</source>
        <translation>Collez une clé OpenAI (sk-…)</translation>
    </message>
    <message>
        <source>Paste a Deepgram API key</source>
        <translation>Collez une clé d&apos;API Deepgram</translation>
    </message>
    <message>
        <source>%1 stored: %2</source>
        <translation>%1 enregistrée&#xa0;: %2</translation>
    </message>
</context>
<context>
    <name>RecordingHUDView</name>
    <message>
        <source>Edit</source>
        <translation>Modifier</translation>
    </message>
    <message>
        <source>Editing</source>
        <translation>Modification</translation>
    </message>
    <message>
        <source>Transcribing</source>
        <translation>Transcription</translation>
    </message>
    <message>
        <source>Recording an edit</source>
        <translation>Enregistrement d&apos;une modification</translation>
    </message>
    <message>
        <source>Recording</source>
        <translation>Enregistrement</translation>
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
        <translation>La clé d&apos;API Deepgram n&apos;est pas configurée.</translation>
    </message>
    <message>
        <source>Sign in with Google to start dictating.</source>
        <translation>Connectez-vous avec Google pour commencer à dicter.</translation>
    </message>
    <message>
        <source>Session restore failed: %1</source>
        <translation>Impossible de restaurer la session&#xa0;: %1</translation>
    </message>
</context>
<context>
    <name>vocalith::ConfigurationControlling</name>
    <message>
        <source>Sign-in required</source>
        <translation>Connexion requise</translation>
    </message>
    <message>
        <source>Ready</source>
        <translation>Prêt</translation>
    </message>
    <message>
        <source>Not enough permissions</source>
        <translation>Autorisations insuffisantes</translation>
    </message>
</context>
<context>
    <name>vocalith::ConfigurationWindowState</name>
    <message>
        <source>The desktop is asking now: answer its “Remote desktop” dialog. </source>
        <translation>Le bureau pose la question en ce moment&#xa0;: répondez à sa boîte de dialogue «&#xa0;Bureau à distance&#xa0;». </translation>
    </message>
    <message>
        <source>Name: %1
Command: %2
Key: %3</source>
        <translation>Nom&#xa0;: %1
Commande&#xa0;: %2
Touche&#xa0;: %3</translation>
    </message>
    <message>
        <source>GNOME&apos;s keyboard shortcuts cannot be reached here: %1.</source>
        <translation>Les raccourcis clavier de GNOME sont inaccessibles ici&#xa0;: %1.</translation>
    </message>
    <message>
        <source>The shortcut was not added: %1</source>
        <translation>Le raccourci n&apos;a pas été ajouté&#xa0;: %1</translation>
    </message>
    <message>
        <source>Added. Press %1 once to start dictating and once more to stop.</source>
        <translation>Ajouté. Appuyez une fois sur %1 pour commencer la dictée et une fois de plus pour l&apos;arrêter.</translation>
    </message>
    <message>
        <source>The shortcut was not removed: %1</source>
        <translation>Le raccourci n&apos;a pas été supprimé&#xa0;: %1</translation>
    </message>
    <message>
        <source>Removed.</source>
        <translation>Supprimé.</translation>
    </message>
    <message>
        <source>This desktop cannot let Vocalith type: ask whoever set up this computer to install the desktop&apos;s portal for GNOME or KDE Plasma. Until then, dictated text goes to the clipboard.</source>
        <translation>Ce bureau ne permet pas à Vocalith de saisir du texte&#xa0;: demandez à la personne qui a installé cet ordinateur d&apos;ajouter le portail du bureau pour GNOME ou KDE Plasma. D&apos;ici là, le texte dicté va dans le presse-papiers.</translation>
    </message>
    <message>
        <source>Nothing to do: KDE Plasma lets Vocalith type without asking.</source>
        <translation>Rien à faire&#xa0;: KDE Plasma laisse Vocalith saisir sans demander.</translation>
    </message>
    <message>
        <source>This desktop asks again every time Vocalith starts.</source>
        <translation>Ce bureau redemande à chaque démarrage de Vocalith.</translation>
    </message>
    <message>
        <source>The desktop remembers your answer.</source>
        <translation>Le bureau se souvient de votre réponse.</translation>
    </message>
    <message>
        <source>The desktop will remember your answer.</source>
        <translation>Le bureau se souviendra de votre réponse.</translation>
    </message>
    <message>
        <source>Typing is not allowed now; until it is, dictated text goes to the clipboard. </source>
        <translation>La saisie n&apos;est pas autorisée pour l&apos;instant&#xa0;; en attendant, le texte dicté va dans le presse-papiers. </translation>
    </message>
    <message>
        <source>Vocalith cannot type into other applications on this desktop: dictated text goes to the clipboard, ready to paste.</source>
        <translation>Vocalith ne peut pas saisir dans les autres applications sur ce bureau&#xa0;: le texte dicté va dans le presse-papiers, prêt à être collé.</translation>
    </message>
    <message>
        <source>Vocalith types into other applications with the desktop&apos;s permission.</source>
        <translation>Vocalith saisit dans les autres applications avec l&apos;autorisation du bureau.</translation>
    </message>
    <message>
        <source>Characters your keyboard layout lacks are pasted instead of typed: %1, emoji and other scripts.</source>
        <translation>Les caractères absents de votre disposition de clavier sont collés au lieu d&apos;être saisis&#xa0;: %1, les émojis et les autres écritures.</translation>
    </message>
    <message>
        <source>Vocalith types into other applications as a keyboard of its own.</source>
        <translation>Vocalith saisit dans les autres applications comme un clavier à part entière.</translation>
    </message>
    <message>
        <source>There is no tray icon on this desktop: open Vocalith from the application launcher to come back to this window.</source>
        <translation>Ce bureau n&apos;a pas de zone de notification&#xa0;: ouvrez Vocalith depuis le lanceur d&apos;applications pour revenir à cette fenêtre.</translation>
    </message>
    <message>
        <source>Vocalith asks when it starts, or when you choose “Allow Vocalith to type” here: tick “Allow remote interaction” and choose “Share” in the desktop&apos;s dialog.</source>
        <translation>Vocalith demande au démarrage, ou quand vous choisissez ici «&#xa0;Autoriser Vocalith à saisir&#xa0;»&#xa0;: cochez «&#xa0;Autoriser l&apos;interaction à distance&#xa0;» et choisissez «&#xa0;Partager&#xa0;» dans la boîte de dialogue du bureau.</translation>
    </message>
</context>
<context>
    <name>vocalith::DictationPresenter</name>
    <message>
        <source>The recording stops in %1 seconds: a recording is limited to %2.</source>
        <translation>L&apos;enregistrement s&apos;arrête dans %1 secondes&#xa0;: un enregistrement est limité à %2.</translation>
    </message>
    <message>
        <source>%1 minutes</source>
        <translation>%1 minutes</translation>
    </message>
    <message>
        <source>%1 seconds</source>
        <translation>%1 secondes</translation>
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
        <translation>Erreur de Vocalith</translation>
    </message>
    <message>
        <source>%1 The recording is still kept.</source>
        <translation>%1 L&apos;enregistrement est toujours conservé.</translation>
    </message>
    <message>
        <source>Vocalith</source>
        <translation>Vocalith</translation>
    </message>
    <message>
        <source>The transcript could not be typed; it is on the clipboard.</source>
        <translation>La transcription n&apos;a pas pu être saisie&#xa0;; elle est dans le presse-papiers.</translation>
    </message>
</context>
<context>
    <name>vocalith::PreferencesController</name>
    <message>
        <source>No key can be read here (%1). Name the key with `vocalith config set push-to-talk-key NAME`, or bind it in the compositor (below, on the Setup page).</source>
        <translation>Aucune touche ne peut être lue ici (%1). Indiquez la touche avec «&#xa0;vocalith config set push-to-talk-key NOM&#xa0;», ou associez-la dans le compositeur (plus bas, sur la page «&#xa0;Mise en route&#xa0;»).</translation>
    </message>
    <message>
        <source>Press the key you want to hold.</source>
        <translation>Appuyez sur la touche que vous voulez maintenir.</translation>
    </message>
    <message>
        <source>Using your account&apos;s key.</source>
        <translation>La clé de votre compte est utilisée.</translation>
    </message>
    <message>
        <source>Using your own key from the keyring (%1).</source>
        <translation>Votre propre clé du trousseau de clés est utilisée (%1).</translation>
    </message>
    <message>
        <source>Using %1 from the environment.</source>
        <translation>%1 de l&apos;environnement est utilisée.</translation>
    </message>
    <message>
        <source>No %1 key: sign in, or store your own key below.</source>
        <translation>Aucune clé %1&#xa0;: connectez-vous, ou enregistrez votre propre clé ci-dessous.</translation>
    </message>
    <message>
        <source>Storing the %1 key…</source>
        <translation>Enregistrement de la clé %1…</translation>
    </message>
    <message>
        <source>The %1 key is stored in the keyring.</source>
        <translation>La clé %1 est enregistrée dans le trousseau de clés.</translation>
    </message>
    <message>
        <source>The %1 key is removed from the keyring.</source>
        <translation>La clé %1 a été supprimée du trousseau de clés.</translation>
    </message>
    <message>
        <source>Saved.</source>
        <translation>Enregistré.</translation>
    </message>
    <message>
        <source>Saved; VOCALITH_OPENAI_BASE_URL in the environment still decides the server.</source>
        <translation>Enregistré&#xa0;; VOCALITH_OPENAI_BASE_URL dans l&apos;environnement décide toujours du serveur.</translation>
    </message>
    <message>
        <source>Sending one second of silence…</source>
        <translation>Envoi d&apos;une seconde de silence…</translation>
    </message>
    <message>
        <source>The test recording could not be made: %1</source>
        <translation>L&apos;enregistrement de test n&apos;a pas pu être réalisé&#xa0;: %1</translation>
    </message>
    <message>
        <source>%1 answered with “%2”.</source>
        <translation>%1 a répondu «&#xa0;%2&#xa0;».</translation>
    </message>
    <message>
        <source>%1 works: it heard nothing in the silence.</source>
        <translation>%1 fonctionne&#xa0;: il n&apos;a rien entendu dans le silence.</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Par défaut du système</translation>
    </message>
    <message>
        <source>System default (%1)</source>
        <translation>Par défaut du système (%1)</translation>
    </message>
    <message>
        <source>%1 (default)</source>
        <translation>%1 (par défaut)</translation>
    </message>
    <message>
        <source>%1 (not connected)</source>
        <translation>%1 (non branché)</translation>
    </message>
</context>
<context>
    <name>vocalith::TrayItem</name>
    <message>
        <source>Status: %1</source>
        <translation>État&#xa0;: %1</translation>
    </message>
    <message>
        <source>Provider</source>
        <translation>Service</translation>
    </message>
    <message>
        <source>Recent</source>
        <translation>Récentes</translation>
    </message>
    <message>
        <source>Copy to the clipboard</source>
        <translation>Copier dans le presse-papiers</translation>
    </message>
    <message>
        <source>Type Last Again</source>
        <translation>Saisir la dernière à nouveau</translation>
    </message>
    <message>
        <source>Retry Last Recording</source>
        <translation>Réessayer le dernier enregistrement</translation>
    </message>
    <message>
        <source>Configure</source>
        <translation>Configurer</translation>
    </message>
    <message>
        <source>Quit</source>
        <translation>Quitter</translation>
    </message>
</context>
</TS>
