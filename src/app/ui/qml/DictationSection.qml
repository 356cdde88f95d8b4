import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts
import Vocalith

// What the tray's menu offers, for a desktop where no tray shows Vocalith: the state, the
// provider, the recent transcripts and the commands.
ColumnLayout {
    id: section
    objectName: "dictationSection"
    required property ConfigurationControlling configuration
    required property MenuBarControlling application
    required property ProviderChoosing provider
    required property DictationPresenting dictation
    required property var recent
    required property bool retryable
    required property color textColor
    required property color secondaryColor
    // The retry was asked for; it can be asked for again once the history says so.
    signal retried()

    readonly property var stateTexts: ({
        "idle": qsTr("Idle"),
        "recording": qsTr("Recording"),
        "transcribing": qsTr("Transcribing"),
        "editing": qsTr("Editing"),
        "inserting": qsTr("Typing")
    })

    // One line, cut short like the tray's entries; the whole text is what gets copied.
    function oneLine(text) {
        const line = text.replace(/\s+/g, " ").trim()
        return line.length > 60 ? line.slice(0, 59) + "\u2026" : line
    }

    spacing: 8
    Layout.fillWidth: true

    SectionTitle {
        text: qsTr("Dictation")
        color: section.textColor
    }

    RowLayout {
        spacing: 6
        Layout.fillWidth: true
        Symbol {
            name: section.dictation.menuIconName
            color: section.textColor
            size: 13
        }
        Label {
            objectName: "dictationStatus"
            text: section.dictation.dictationState === "error"
                  ? qsTr("Status: %1").arg(section.dictation.dictationErrorMessage)
                  : section.dictation.dictationState === "idle"
                    ? qsTr("Status: %1").arg(section.configuration.statusText)
                    : qsTr("Status: %1").arg(section.stateTexts[section.dictation.dictationState] || "")
            textFormat: Text.PlainText
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: section.textColor
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }

    RowLayout {
        spacing: 12
        Label {
            text: qsTr("Provider")
            font.pixelSize: 12
            color: section.secondaryColor
        }
        Repeater {
            model: [{"name": "openai", "title": "OpenAI"}, {"name": "deepgram", "title": "Deepgram"}]
            RadioButton {
                required property var modelData
                objectName: "provider-" + modelData.name
                text: modelData.title
                checked: section.provider.selectedProvider === modelData.name
                font.pixelSize: 12
                onToggled: section.provider.setTranscriptionProvider(modelData.name)
                // Qt Quick Controls 6.4 offer these actions but do nothing on them.
                Accessible.onPressAction: section.provider.setTranscriptionProvider(modelData.name)
                Accessible.onToggleAction: section.provider.setTranscriptionProvider(modelData.name)
            }
        }
    }

    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        ComboBox {
            id: recentChoice
            objectName: "recentTranscripts"
            enabled: section.recent.length > 0
            model: section.recent.map(section.oneLine)
            displayText: section.recent.length > 0 ? currentText : qsTr("No recent transcripts")
            font.pixelSize: 12
            Layout.fillWidth: true
            Accessible.name: qsTr("Recent")
        }
        ActionButton {
            objectName: "copyTranscriptButton"
            text: qsTr("Copy")
            font.pixelSize: 11
            enabled: section.recent.length > 0
            onClicked: section.application.copyTranscript(section.recent[recentChoice.currentIndex])
        }
    }

    RowLayout {
        spacing: 8
        ActionButton {
            objectName: "typeLastAgainButton"
            text: qsTr("Type Last Again")
            font.pixelSize: 11
            enabled: section.recent.length > 0
            // Typed where the focus goes once this window is out of the way.
            onClicked: {
                section.configuration.closeConfiguration()
                section.application.typeLastTranscript()
            }
        }
        ActionButton {
            objectName: "retryLastRecordingButton"
            text: qsTr("Retry Last Recording")
            font.pixelSize: 11
            enabled: section.retryable
            onClicked: {
                section.application.retryLastRecording()
                section.retried()
            }
        }
        ActionButton {
            objectName: "quitButton"
            text: qsTr("Quit Vocalith")
            font.pixelSize: 11
            onClicked: section.application.quitApp()
        }
    }

    Label {
        text: qsTr("Type Last Again closes this window and types into the window that has the focus then.")
        font.pixelSize: 11
        color: section.secondaryColor
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
