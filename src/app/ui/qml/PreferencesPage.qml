import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vocalith

// The Preferences page: the push-to-talk key and its style, the service and the person's own
// keys, the server, the language, the microphone, start at login, the vocabulary and the live
// transcript. Every change goes to the controller at once; it checks, stores and says why when it
// refuses.
ColumnLayout {
    id: page

    required property PreferencesControlling preferences
    property color textColor: "black"
    property color secondaryColor: "gray"
    property color errorColor: "#d70015"
    // The key fields line up after the longer of their titles (which some languages make long).
    readonly property real keyTitleWidth: Math.max(90, Math.ceil(Math.max(openAITitle.advanceWidth,
                                                                         deepgramTitle.advanceWidth)) + 4)
    TextMetrics { id: openAITitle; font.pixelSize: 12; text: qsTr("OpenAI key") }
    TextMetrics { id: deepgramTitle; font.pixelSize: 12; text: qsTr("Deepgram key") }

    spacing: 16

    function hasText(message) {
        return message !== undefined && message !== null && !/^[ \t\r\n]*$/.test(message)
    }

    // Nothing is asked of the keyring or the sound server until the page shows, and the
    // microphone is let go as soon as it no longer does (another page, the window hidden).
    readonly property bool shown: visible && Window.visibility !== Window.Hidden
    property bool meterRunning: false
    onShownChanged: {
        if (shown) {
            preferences.reloadKeys()
            preferences.refreshMicrophones()
            preferences.setMeterActive(true)
            meterRunning = true
        } else if (meterRunning) {
            preferences.setMeterActive(false)
            meterRunning = false
            if (preferences.capturingKey)
                preferences.cancelKeyCapture()
        }
    }
    // Replaced by a fresh page while showing: the old one lets go of what it started.
    Component.onDestruction: {
        if (preferences && meterRunning) {
            preferences.setMeterActive(false)
            if (preferences.capturingKey)
                preferences.cancelKeyCapture()
        }
    }

    // Push-to-talk
    ColumnLayout {
        objectName: "keySection"
        spacing: 8
        Layout.fillWidth: true

        Title { text: qsTr("Push-to-talk key") }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            Label {
                objectName: "keyLabel"
                visible: !page.preferences.capturingKey
                text: page.preferences.keyLabel
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: page.textColor
                Accessible.name: qsTr("Push-to-talk key: %1").arg(text)
            }
            Label {
                objectName: "capturePrompt"
                visible: page.preferences.capturingKey
                text: qsTr("Press the key you want to hold")
                font.pixelSize: 13
                color: page.textColor
            }
            Item { Layout.fillWidth: true }
            ActionButton {
                objectName: "chooseKeyButton"
                visible: !page.preferences.capturingKey
                text: qsTr("Choose Key…")
                font.pixelSize: 11
                onClicked: page.preferences.startKeyCapture()
            }
            ActionButton {
                objectName: "cancelKeyButton"
                visible: page.preferences.capturingKey
                text: qsTr("Cancel")
                font.pixelSize: 11
                onClicked: page.preferences.cancelKeyCapture()
            }
        }

        Message {
            objectName: "keyMessage"
            text: page.preferences.keyMessage
            isError: !page.preferences.capturingKey
                     || page.preferences.keyMessage !== qsTr("Press the key you want to hold.")
        }

        // Wraps where the two choices do not fit on one line (longer in some languages).
        Flow {
            spacing: 12
            Layout.fillWidth: true
            RadioButton {
                objectName: "holdStyle"
                text: qsTr("Hold to talk")
                checked: !page.preferences.toggleStyle
                font.pixelSize: 12
                onToggled: page.preferences.setToggleStyle(false)
                // Qt Quick Controls 6.4 offer these actions but do nothing on them.
                Accessible.onPressAction: page.preferences.setToggleStyle(false)
                Accessible.onToggleAction: page.preferences.setToggleStyle(false)
            }
            RadioButton {
                objectName: "toggleStyle"
                text: qsTr("Press to start, press again to stop")
                checked: page.preferences.toggleStyle
                font.pixelSize: 12
                onToggled: page.preferences.setToggleStyle(true)
                Accessible.onPressAction: page.preferences.setToggleStyle(true)
                Accessible.onToggleAction: page.preferences.setToggleStyle(true)
            }
        }
    }

    Divider {}

    // Service and keys
    ColumnLayout {
        objectName: "serviceSection"
        spacing: 8
        Layout.fillWidth: true

        Title { text: qsTr("Speech service") }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            ComboBox {
                objectName: "serviceChoice"
                model: [{ "name": "openai", "label": "OpenAI" }, { "name": "deepgram", "label": "Deepgram (live)" }]
                textRole: "label"
                valueRole: "name"
                font.pixelSize: 12
                Accessible.name: qsTr("Speech service")
                currentIndex: page.preferences.service === "deepgram" ? 1 : 0
                onActivated: page.preferences.setService(currentValue)
            }
            Label {
                objectName: "serviceKeyState"
                text: page.preferences.serviceKeyState
                textFormat: Text.PlainText
                font.pixelSize: 11
                color: page.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }

        Label {
            text: qsTr("Your own keys are kept in the desktop's keyring. A signed-in account's keys come first, then these, then OPENAI_API_KEY and DEEPGRAM_API_KEY from the environment.")
            font.pixelSize: 11
            color: page.secondaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        Message {
            objectName: "keyringMessage"
            text: page.preferences.keyringMessage
            isError: true
        }

        KeyRow {
            objectName: "openAIKeyRow"
            service: "openai"
            title: qsTr("OpenAI key")
            hint: page.preferences.openAIKeyHint
            placeholder: qsTr("Paste an OpenAI key (sk-…)")
        }
        KeyRow {
            objectName: "deepgramKeyRow"
            service: "deepgram"
            title: qsTr("Deepgram key")
            hint: page.preferences.deepgramKeyHint
            placeholder: qsTr("Paste a Deepgram API key")
        }

        Message {
            objectName: "keyStatusMessage"
            text: page.preferences.keyStatusMessage
            isError: page.preferences.keyStatusIsError
        }
    }

    Divider {}

    // Server
    ColumnLayout {
        objectName: "serverSection"
        spacing: 8
        Layout.fillWidth: true

        Title { text: qsTr("OpenAI-compatible server") }

        GridLayout {
            columns: 2
            columnSpacing: 8
            rowSpacing: 6
            Layout.fillWidth: true
            Label { text: qsTr("Server"); font.pixelSize: 12; color: page.textColor }
            TextField {
                id: originField
                objectName: "originField"
                text: page.preferences.origin
                placeholderText: "https://api.openai.com"
                font.pixelSize: 12
                Layout.fillWidth: true
                Accessible.name: qsTr("Server")
                onAccepted: page.preferences.setServer(originField.text, modelField.text)
            }
            Label { text: qsTr("Model"); font.pixelSize: 12; color: page.textColor }
            TextField {
                id: modelField
                objectName: "modelField"
                text: page.preferences.model
                placeholderText: "gpt-4o-mini-transcribe"
                font.pixelSize: 12
                Layout.fillWidth: true
                Accessible.name: qsTr("Model")
                onAccepted: page.preferences.setServer(originField.text, modelField.text)
            }
        }

        RowLayout {
            spacing: 8
            ActionButton {
                objectName: "saveServerButton"
                text: qsTr("Save")
                font.pixelSize: 11
                onClicked: page.preferences.setServer(originField.text, modelField.text)
            }
            ActionButton {
                objectName: "testServerButton"
                text: qsTr("Test")
                font.pixelSize: 11
                enabled: !page.preferences.testingServer
                onClicked: page.preferences.testServer()
            }
            BusyIndicator {
                visible: page.preferences.testingServer
                running: visible
                padding: 1
                implicitWidth: 18
                implicitHeight: 18
            }
        }

        Message {
            objectName: "serverMessage"
            text: page.preferences.serverMessage
            isError: page.preferences.serverMessageIsError
        }
    }

    Divider {}

    // Language and microphone
    ColumnLayout {
        objectName: "inputSection"
        spacing: 8
        Layout.fillWidth: true

        Title { text: qsTr("Language and microphone") }

        GridLayout {
            columns: 2
            columnSpacing: 8
            rowSpacing: 6
            Layout.fillWidth: true
            Label { text: qsTr("Language"); font.pixelSize: 12; color: page.textColor }
            TextField {
                objectName: "languageField"
                text: page.preferences.language
                placeholderText: "en"
                font.pixelSize: 12
                Layout.preferredWidth: 90
                Accessible.name: qsTr("Language")
                Accessible.description: qsTr("A language code such as en, de or pt-BR")
                onEditingFinished: if (text !== page.preferences.language) page.preferences.setLanguage(text)
            }
            Label { text: qsTr("Microphone"); font.pixelSize: 12; color: page.textColor }
            RowLayout {
                spacing: 8
                Layout.fillWidth: true
                ComboBox {
                    id: microphoneChoice
                    objectName: "microphoneChoice"
                    model: page.preferences.microphones
                    textRole: "label"
                    valueRole: "name"
                    font.pixelSize: 12
                    Layout.fillWidth: true
                    Accessible.name: qsTr("Microphone")
                    // Read again when the list arrives (count), not only when the choice changes.
                    currentIndex: count > 0 ? Math.max(0, indexOfValue(page.preferences.microphone)) : 0
                    onActivated: page.preferences.setMicrophone(currentValue)
                }
                // The live level of the chosen microphone.
                Rectangle {
                    objectName: "levelMeter"
                    implicitWidth: 80
                    implicitHeight: 8
                    radius: 4
                    color: Qt.rgba(page.textColor.r, page.textColor.g, page.textColor.b, 0.12)
                    Accessible.role: Accessible.ProgressBar
                    Accessible.name: qsTr("Input level")
                    Rectangle {
                        width: parent.width * Math.min(1, Math.max(0, page.preferences.inputLevel))
                        height: parent.height
                        radius: 4
                        color: "#34c759"
                    }
                }
            }
        }

        Message {
            objectName: "languageMessage"
            text: page.preferences.languageMessage
            isError: true
        }
    }

    Divider {}

    // Vocabulary
    ColumnLayout {
        objectName: "vocabularySection"
        spacing: 8
        Layout.fillWidth: true

        Title { text: qsTr("Vocabulary") }

        Label {
            text: qsTr("Names and terms you use, separated by commas: the service listens for them. At most 50, each at most 40 characters.")
            font.pixelSize: 11
            color: page.secondaryColor
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }

        RowLayout {
            spacing: 8
            Layout.fillWidth: true
            TextField {
                id: vocabularyField
                objectName: "vocabularyField"
                text: page.preferences.vocabulary
                placeholderText: qsTr("Vocalith, Kubernetes, Zoë Saldaña")
                font.pixelSize: 12
                Layout.fillWidth: true
                Accessible.name: qsTr("Vocabulary")
                onAccepted: page.preferences.setVocabulary(text)
            }
            ActionButton {
                objectName: "saveVocabularyButton"
                text: qsTr("Save")
                font.pixelSize: 11
                onClicked: page.preferences.setVocabulary(vocabularyField.text)
            }
        }

        Message {
            objectName: "vocabularyMessage"
            text: page.preferences.vocabularyMessage
            isError: true
        }
    }

    Divider {}

    ColumnLayout {
        objectName: "behaviourSection"
        spacing: 4
        Layout.fillWidth: true

        CheckBox {
            objectName: "startAtLogin"
            text: qsTr("Start Vocalith when I log in")
            checked: page.preferences.startAtLogin
            font.pixelSize: 12
            onToggled: page.preferences.setStartAtLogin(checked)
            Accessible.onPressAction: page.preferences.setStartAtLogin(!checked)
            Accessible.onToggleAction: page.preferences.setStartAtLogin(!checked)
        }
        CheckBox {
            objectName: "showLiveTranscript"
            text: qsTr("Show the live transcript in the recording HUD")
            checked: page.preferences.showLiveTranscript
            font.pixelSize: 12
            onToggled: page.preferences.setShowLiveTranscript(checked)
            Accessible.onPressAction: page.preferences.setShowLiveTranscript(!checked)
            Accessible.onToggleAction: page.preferences.setShowLiveTranscript(!checked)
        }
    }

    // A key of one service: a field to paste a new one (never filled with the stored one), and
    // the last four characters of the stored one.
    component KeyRow: RowLayout {
        id: keyRow
        property string service
        property string title
        property string hint
        property string placeholder

        spacing: 8
        Layout.fillWidth: true
        enabled: page.preferences.keyringAvailable

        Label {
            text: keyRow.title
            font.pixelSize: 12
            color: page.textColor
            Layout.preferredWidth: page.keyTitleWidth
        }
        TextField {
            id: keyField
            objectName: keyRow.service + "KeyField"
            echoMode: TextInput.Password
            // Also what a screen reader says of the field (Qt Quick gives a password field no
            // name, and its placeholder is its description).
            placeholderText: keyRow.hint.length > 0 ? qsTr("%1 stored: %2").arg(keyRow.title, keyRow.hint)
                                                    : keyRow.placeholder
            font.pixelSize: 12
            Layout.fillWidth: true
            Accessible.name: keyRow.title
            Accessible.passwordEdit: true
            Accessible.description: placeholderText
            onAccepted: saveButton.clicked()
        }
        ActionButton {
            id: saveButton
            objectName: keyRow.service + "SaveKeyButton"
            text: qsTr("Save")
            font.pixelSize: 11
            Accessible.name: qsTr("Save %1").arg(keyRow.title)
            onClicked: {
                page.preferences.saveKey(keyRow.service, keyField.text)
                keyField.clear()
            }
        }
        ActionButton {
            objectName: keyRow.service + "RemoveKeyButton"
            visible: keyRow.hint.length > 0
            text: qsTr("Remove")
            font.pixelSize: 11
            Accessible.name: qsTr("Remove %1").arg(keyRow.title)
            onClicked: page.preferences.removeKey(keyRow.service)
        }
    }

    component Message: Label {
        property bool isError: false
        visible: page.hasText(text)
        textFormat: Text.PlainText
        font.pixelSize: 11
        color: isError ? page.errorColor : page.secondaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }

    component Title: Label {
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: page.textColor
    }

    component Divider: Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Qt.rgba(page.textColor.r, page.textColor.g, page.textColor.b, 0.15)
    }
}
