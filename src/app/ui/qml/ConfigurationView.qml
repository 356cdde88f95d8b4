import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vocalith

// The configuration window's content, in two pages: Setup (sign-in, the three permissions with
// the lines for a compositor's key binding, and a box to try dictation in) and Preferences.
// Every value is read from the parts below and every button calls them. A fresh instance is made
// each time the window is shown, so the try-it box starts empty.
Item {
    id: root

    required property AccountControlling account
    required property PermissionControlling permissions
    required property ConfigurationControlling configuration
    required property PreferencesControlling preferences
    // The tray's own parts; the window offers them itself where no tray shows Vocalith.
    required property MenuBarControlling application
    required property ProviderChoosing provider
    required property DictationPresenting dictation
    // How the push-to-talk key is named in the instructions ("Fn", "Right Ctrl", ...).
    readonly property string keyLabel: preferences.keyLabel

    // The one piece of state of the window itself.
    property string testText: ""
    // The history as the tray's menu would read it now.
    property var recent: []
    property bool retryable: false

    function refreshHistory() {
        recent = application.recentTranscripts()
        retryable = application.hasRecordingToRetry()
    }

    Connections {
        target: root.dictation
        function onDictationStateChanged() {
            if (root.dictation.dictationState === "idle")
                root.refreshHistory()
        }
    }

    readonly property var snapshot: permissions.permissionSnapshot
    // On GNOME where the keyboard cannot be read, GNOME's own shortcut (offered below) gives the
    // key: reading the keyboard does not apply, and is not shown as missing.
    readonly property bool keyFromShortcut: configuration.gnomeShortcutOffered
    readonly property bool hasAnyDeniedPermission: snapshot.microphone !== "granted"
                                                   || snapshot.accessibility !== "granted"
                                                   || (!keyFromShortcut && snapshot.inputMonitoring !== "granted")
    readonly property bool live: configuration.isReady
                                 || (keyFromShortcut && configuration.gnomeShortcutPresent
                                     && account.apiKeyConfigured && snapshot.microphone === "granted"
                                     && snapshot.accessibility === "granted")

    SystemPalette { id: systemPalette; colorGroup: SystemPalette.Active }
    SystemPalette { id: disabledPalette; colorGroup: SystemPalette.Disabled }

    // The controls in the application's palette, light or dark with the desktop: Qt Quick
    // Controls 6.4 keep their style's own otherwise.
    function followPalette() {
        const roles = ["window", "windowText", "base", "alternateBase", "text", "button", "buttonText", "highlight",
                       "highlightedText", "light", "midlight", "mid", "dark", "shadow", "placeholderText"]
        for (const group of ["active", "inactive", "disabled"]) {
            const source = group === "disabled" ? disabledPalette : systemPalette
            for (const role of roles)
                palette[group][role] = source[role]
        }
    }
    Connections {
        target: systemPalette
        function onPaletteChanged() { root.followPalette() }
    }

    readonly property color textColor: systemPalette.windowText
    readonly property color secondaryColor: Qt.rgba(textColor.r, textColor.g, textColor.b, 0.6)
    readonly property color errorColor: "#d70015"

    implicitWidth: 560
    implicitHeight: page.implicitHeight + 40

    // Blank means nothing but spaces, tabs and line breaks.
    function hasText(message) {
        return message !== undefined && message !== null && !/^[ \t\r\n]*$/.test(message)
    }

    function refreshPermissions() {
        permissions.refreshPermissions()
    }

    readonly property var settingsSteps: ({
        "microphone": [
            qsTr("Click \"Open Microphone Settings\" below"),
            qsTr("Connect a microphone and choose it as the input device"),
            qsTr("Make sure the input is not muted"),
            qsTr("Come back here and click Refresh")
        ],
        "accessibility": [
            qsTr("Click \"Request Permissions\" below to turn on the desktop's accessibility support"),
            qsTr("Restart the applications you want to dictate into"),
            qsTr("On GNOME, also allow typing in the Typing row"),
            qsTr("Come back here and click Refresh")
        ],
        "inputMonitoring": [
            qsTr("Open a terminal"),
            qsTr("Run: sudo usermod -aG input $USER"),
            qsTr("Log out and log in again"),
            qsTr("Come back here and click Refresh")
        ]
    })

    Component.onCompleted: {
        followPalette()
        refreshHistory()
        refreshPermissions()
        permissions.prepareMicrophonePermissionOnSetupOpen()
    }

    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: doneButton.enabled
        onActivated: doneButton.clicked()
    }
    // Escape closes the window, as it does a desktop's dialogs.
    Shortcut {
        sequence: "Escape"
        onActivated: root.configuration.closeConfiguration()
    }

    // The control that has the keyboard focus stays in view: Tab scrolls the window to it.
    readonly property Item focusedItem: Window.activeFocusItem
    onFocusedItemChanged: {
        let item = focusedItem
        while (item && item !== scroller.contentItem)
            item = item.parent
        if (!item)
            return
        const top = focusedItem.mapToItem(scroller.contentItem, 0, 0).y
        const bottom = top + focusedItem.height
        if (top < scroller.contentY)
            scroller.contentY = Math.max(0, top - 8)
        else if (bottom > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(scroller.contentHeight - scroller.height, bottom - scroller.height + 8)
    }

    Flickable {
        id: scroller
        objectName: "scroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: root.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { Accessible.name: qsTr("Scroll the window") }

        ColumnLayout {
            id: page
            x: 20
            y: 20
            width: Math.max(root.width - 40, 520)
            spacing: 16

            Label {
                text: qsTr("Vocalith Configuration")
                font.pixelSize: 20
                font.weight: Font.DemiBold
                color: root.textColor
            }

            TabBar {
                id: tabs
                objectName: "pageTabs"
                Layout.fillWidth: true
                // Qt Quick Controls 6.4 offer the press action on the accessibility bus but do
                // nothing on it.
                TabButton {
                    objectName: "setupTab"
                    text: qsTr("Setup")
                    font.pixelSize: 12
                    Accessible.onPressAction: tabs.currentIndex = 0
                    Accessible.onToggleAction: tabs.currentIndex = 0
                }
                TabButton {
                    objectName: "preferencesTab"
                    text: qsTr("Preferences")
                    font.pixelSize: 12
                    Accessible.onPressAction: tabs.currentIndex = 1
                    Accessible.onToggleAction: tabs.currentIndex = 1
                }
            }

            PreferencesPage {
                objectName: "preferencesPage"
                visible: tabs.currentIndex === 1
                preferences: root.preferences
                textColor: root.textColor
                secondaryColor: root.secondaryColor
                errorColor: root.errorColor
                Layout.fillWidth: true
            }

            ColumnLayout {
                objectName: "setupPage"
                visible: tabs.currentIndex === 0
                spacing: 16
                Layout.fillWidth: true

                // Where no tray shows Vocalith, what its menu offers is here.
                DictationSection {
                    visible: !root.configuration.trayShown
                    configuration: root.configuration
                    application: root.application
                    provider: root.provider
                    dictation: root.dictation
                    recent: root.recent
                    retryable: root.retryable
                    textColor: root.textColor
                    secondaryColor: root.secondaryColor
                    onRetried: root.retryable = false
                    Layout.fillWidth: true
                }

                Divider { visible: !root.configuration.trayShown }

                // Account
                ColumnLayout {
                    objectName: "accountSection"
                    spacing: 8
                    Layout.fillWidth: true

                    SectionTitle { text: qsTr("Account"); color: root.textColor }

                    RowLayout {
                        objectName: "signedInRow"
                        visible: root.account.isSignedIn
                        spacing: 6
                        Layout.fillWidth: true
                        Symbol { name: "checkmark.circle.fill"; color: "#34c759"; size: 12 }
                        Label {
                            objectName: "accountName"
                            text: root.account.signedInEmail.length > 0 ? root.account.signedInEmail
                                                                        : qsTr("Signed in")
                            textFormat: Text.PlainText
                            font.pixelSize: 12
                            color: root.textColor
                            elide: Text.ElideRight
                            Layout.fillWidth: true
                        }
                        ActionButton {
                            objectName: "signOutButton"
                            text: qsTr("Sign Out")
                            font.pixelSize: 11
                            onClicked: root.account.signOut()
                        }
                    }

                    RowLayout {
                        objectName: "signingInRow"
                        visible: !root.account.isSignedIn && root.account.isSigningIn
                        spacing: 8
                        BusyIndicator {
                            running: parent.visible
                            padding: 1
                            implicitWidth: 18
                            implicitHeight: 18
                        }
                        Label {
                            text: qsTr("Signing in...")
                            font.pixelSize: 12
                            color: root.secondaryColor
                        }
                        ActionButton {
                            objectName: "cancelSignInButton"
                            text: qsTr("Cancel")
                            font.pixelSize: 11
                            onClicked: root.account.cancelSignIn()
                        }
                    }

                    ActionButton {
                        objectName: "signInButton"
                        visible: !root.account.isSignedIn && !root.account.isSigningIn
                        text: qsTr("Sign in with Google")
                        onClicked: root.account.signInWithGoogle()
                    }

                    Label {
                        objectName: "authStatusMessage"
                        visible: root.hasText(root.account.authStatusMessage)
                        text: root.account.authStatusMessage
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: root.errorColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }

                Divider {}

                // Permissions
                ColumnLayout {
                    objectName: "permissionsSection"
                    spacing: 8
                    Layout.fillWidth: true

                    SectionTitle { text: qsTr("Permissions"); color: root.textColor }

                    Label {
                        objectName: "desktopRoutes"
                        visible: root.hasText(root.configuration.desktopRoutes)
                        text: root.configuration.desktopRoutes
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: root.secondaryColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }

                    PermissionRow {
                        objectName: "microphoneRow"
                        Layout.fillWidth: true
                        title: qsTr("Microphone")
                        permissionState: root.snapshot.microphone
                        explanation: qsTr("Vocalith records your voice to transcribe it. Connect a microphone and choose it as the input in the sound settings.")
                        steps: permissionState === "notDetermined"
                               ? [qsTr("Click \"Allow Microphone Access\" below"),
                                  qsTr("Click \"Allow\" in the prompt that appears")]
                               : root.settingsSteps.microphone
                        actionTitle: permissionState === "notDetermined" ? qsTr("Allow Microphone Access")
                                                                         : qsTr("Open Microphone Settings")
                        textColor: root.textColor
                        secondaryColor: root.secondaryColor
                        onActionTriggered: {
                            if (permissionState === "notDetermined")
                                root.permissions.requestMicrophoneAccess()
                            else
                                root.permissions.openSystemSettings("microphone")
                        }
                    }

                    PermissionRow {
                        objectName: "typingConsentRow"
                        visible: root.configuration.typesThroughPortal
                        Layout.fillWidth: true
                        title: qsTr("Typing")
                        permissionState: root.configuration.typingConsent
                        explanation: qsTr("On this desktop Vocalith types into other applications once you allow it. Until then, dictated text goes to the clipboard.")
                        steps: [root.configuration.typingConsentSteps]
                        actionTitle: qsTr("Allow Vocalith to type")
                        textColor: root.textColor
                        secondaryColor: root.secondaryColor
                        onActionTriggered: root.configuration.allowTyping()
                    }

                    PermissionRow {
                        objectName: "accessibilityRow"
                        Layout.fillWidth: true
                        title: qsTr("Accessibility")
                        permissionState: root.snapshot.accessibility
                        explanation: qsTr("Vocalith types transcribed text into your active text field and reads the text you selected. Turn on the desktop's accessibility support so that it can.")
                        steps: root.settingsSteps.accessibility
                        actionTitle: qsTr("Open Accessibility Settings")
                        textColor: root.textColor
                        secondaryColor: root.secondaryColor
                        onActionTriggered: root.permissions.openSystemSettings("accessibility")
                    }

                    PermissionRow {
                        objectName: "inputMonitoringRow"
                        visible: !root.keyFromShortcut
                        Layout.fillWidth: true
                        title: qsTr("Input Monitoring")
                        permissionState: root.snapshot.inputMonitoring
                        explanation: qsTr("Vocalith listens for the %1 key to start and stop recording. To read the keyboard, your user needs to be in the \"input\" group.").arg(root.keyLabel)
                        steps: root.settingsSteps.inputMonitoring
                        actionTitle: qsTr("Open Input Monitoring Settings")
                        textColor: root.textColor
                        secondaryColor: root.secondaryColor
                        onActionTriggered: root.permissions.openSystemSettings("inputMonitoring")
                    }

                    RowLayout {
                        objectName: "permissionButtons"
                        visible: root.hasAnyDeniedPermission
                        spacing: 8
                        ActionButton {
                            objectName: "requestPermissionsButton"
                            text: qsTr("Request Permissions")
                            font.pixelSize: 11
                            onClicked: root.permissions.testPermissions()
                        }
                        ActionButton {
                            objectName: "refreshButton"
                            text: qsTr("Refresh")
                            font.pixelSize: 11
                            onClicked: root.refreshPermissions()
                        }
                    }

                    Label {
                        objectName: "monitorErrorMessage"
                        visible: !root.keyFromShortcut && root.hasText(root.permissions.monitorErrorMessage)
                        text: root.permissions.monitorErrorMessage
                        textFormat: Text.PlainText
                        font.pixelSize: 11
                        color: root.errorColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }

                    // GNOME 43 has no global shortcuts portal: its own keyboard shortcut runs
                    // `vocalith toggle` instead.
                    ColumnLayout {
                        objectName: "gnomeShortcutSection"
                        visible: root.configuration.gnomeShortcutOffered
                        spacing: 6
                        Layout.fillWidth: true
                        Layout.topMargin: 4

                        Label {
                            text: root.configuration.gnomeShortcutPresent
                                  ? qsTr("GNOME runs Vocalith from this keyboard shortcut: press the key once to start dictating and once more to stop.")
                                  : qsTr("On GNOME, a keyboard shortcut starts and stops dictation: add it here and GNOME lists it with your other shortcuts. This is what will be added:")
                            font.pixelSize: 11
                            color: root.secondaryColor
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }

                        Rectangle {
                            visible: root.hasText(root.configuration.gnomeShortcutDetails)
                            Layout.fillWidth: true
                            implicitHeight: shortcutDetails.implicitHeight
                            radius: 6
                            color: Qt.rgba(root.textColor.r, root.textColor.g, root.textColor.b, 0.05)

                            TextEdit {
                                id: shortcutDetails
                                objectName: "gnomeShortcutDetails"
                                Accessible.name: qsTr("The GNOME shortcut")
                                width: parent.width
                                padding: 8
                                text: root.configuration.gnomeShortcutDetails
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                wrapMode: TextEdit.Wrap
                                font.family: "monospace"
                                font.pixelSize: 11
                                color: root.textColor
                                selectionColor: systemPalette.highlight
                                selectedTextColor: systemPalette.highlightedText
                            }
                        }

                        Label {
                            objectName: "gnomeShortcutMessage"
                            visible: root.hasText(root.configuration.gnomeShortcutMessage)
                            text: root.configuration.gnomeShortcutMessage
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: root.configuration.gnomeShortcutFailed ? root.errorColor : root.textColor
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }

                        ActionButton {
                            objectName: "addGnomeShortcutButton"
                            visible: !root.configuration.gnomeShortcutPresent
                            enabled: root.configuration.gnomeShortcutAddable
                            text: qsTr("Add GNOME Shortcut")
                            font.pixelSize: 11
                            onClicked: root.configuration.addGnomeShortcut()
                        }
                        ActionButton {
                            objectName: "removeGnomeShortcutButton"
                            visible: root.configuration.gnomeShortcutPresent
                            text: qsTr("Remove GNOME Shortcut")
                            font.pixelSize: 11
                            onClicked: root.configuration.removeGnomeShortcut()
                        }
                    }

                    // Where the keyboard cannot be read, the compositor's key binding tells Vocalith.
                    ColumnLayout {
                        objectName: "compositorBindingSection"
                        // GNOME and KDE Plasma give the key themselves (their shortcut, their portal).
                        visible: !root.configuration.typesThroughPortal && !root.keyFromShortcut
                        spacing: 6
                        Layout.fillWidth: true
                        Layout.topMargin: 4

                        Label {
                            text: qsTr("On sway or Hyprland without the \"input\" group, the compositor can watch the key instead: add these lines to its configuration.")
                            font.pixelSize: 11
                            color: root.secondaryColor
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }

                        Label {
                            objectName: "compositorBindingNote"
                            visible: root.hasText(root.configuration.compositorBindingNote)
                            text: root.configuration.compositorBindingNote
                            textFormat: Text.PlainText
                            font.pixelSize: 11
                            color: root.textColor
                            wrapMode: Text.Wrap
                            Layout.fillWidth: true
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: bindingLines.implicitHeight
                            radius: 6
                            color: Qt.rgba(root.textColor.r, root.textColor.g, root.textColor.b, 0.05)

                            // Selectable for copying, never edited.
                            TextEdit {
                                id: bindingLines
                                objectName: "compositorBindingLines"
                                Accessible.name: qsTr("Lines for the compositor's configuration")
                                width: parent.width
                                padding: 8
                                text: root.configuration.compositorBindingLines
                                textFormat: TextEdit.PlainText
                                readOnly: true
                                selectByMouse: true
                                selectByKeyboard: true
                                wrapMode: TextEdit.Wrap
                                font.family: "monospace"
                                font.pixelSize: 11
                                color: root.textColor
                                selectionColor: systemPalette.highlight
                                selectedTextColor: systemPalette.highlightedText
                            }
                        }
                    }
                }

                Divider {}

                // Try it
                ColumnLayout {
                    objectName: "tryItSection"
                    spacing: 8
                    Layout.fillWidth: true

                    SectionTitle { text: qsTr("Try it"); color: root.textColor }

                    ColumnLayout {
                        objectName: "tryItSteps"
                        visible: root.live
                        spacing: 4
                        Repeater {
                            model: [qsTr("1. Click the text box below"),
                                    qsTr("2. Hold the %1 key and speak").arg(root.keyLabel),
                                    qsTr("3. Release %1 — your words appear in the box").arg(root.keyLabel)]
                            Label {
                                required property string modelData
                                text: modelData
                                font.pixelSize: 12
                                color: root.secondaryColor
                            }
                        }
                    }

                    Label {
                        objectName: "tryItHint"
                        visible: !root.live
                        text: root.account.apiKeyConfigured ? qsTr("Grant all permissions above to get started.")
                                                            : qsTr("Sign in above to get started.")
                        font.pixelSize: 12
                        color: root.secondaryColor
                    }

                    TextField {
                        objectName: "tryItBox"
                        visible: root.live
                        Layout.fillWidth: true
                        font.pixelSize: 13
                        placeholderText: qsTr("Your transcribed text will appear here")
                        Accessible.name: qsTr("Try it")
                        Accessible.description: placeholderText
                        text: root.testText
                        onTextEdited: root.testText = text
                    }

                    TextField {
                        objectName: "disabledTryItBox"
                        Accessible.name: qsTr("Try it")
                        visible: !root.live
                        Layout.fillWidth: true
                        font.pixelSize: 13
                        enabled: false
                        opacity: 0.4
                        text: ""
                        readOnly: true
                    }
                }
            }

            Divider {}

            // Footer
            ColumnLayout {
                spacing: 8
                Layout.fillWidth: true

                // The button and the note sit centred across the full width.
                Item {
                    Layout.fillWidth: true
                    implicitHeight: doneButton.implicitHeight
                    ActionButton {
                        id: doneButton
                        objectName: "doneButton"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: qsTr("Done")
                        enabled: root.live
                        highlighted: true
                        onClicked: root.configuration.closeConfiguration()
                    }
                }

                Label {
                    objectName: "noTrayNote"
                    visible: !root.configuration.trayShown
                    text: qsTr("Vocalith will keep running. Open it from the application launcher to come back to this window.")
                    font.pixelSize: 11
                    color: root.secondaryColor
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.Wrap
                    Layout.fillWidth: true
                }

                Item {
                    visible: root.configuration.trayShown
                    Layout.fillWidth: true
                    implicitHeight: note.implicitHeight
                    Row {
                        id: note
                        anchors.horizontalCenter: parent.horizontalCenter
                        spacing: 4
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("Vocalith will keep running and appear as")
                            font.pixelSize: 11
                            color: root.secondaryColor
                        }
                        Symbol {
                            anchors.verticalCenter: parent.verticalCenter
                            name: "waveform"
                            color: root.secondaryColor
                            size: 13
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: qsTr("in the system tray.")
                            font.pixelSize: 11
                            color: root.secondaryColor
                        }
                    }
                }
            }
        }
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(root.textColor.r, root.textColor.g, root.textColor.b, 0.15)
    }
}
