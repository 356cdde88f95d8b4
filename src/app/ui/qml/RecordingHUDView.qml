import QtQuick

// The HUD's pill. Everything outside the pill stays transparent; the window sizes it.
Item {
    id: root

    // The RecordingHUDModel.
    required property QtObject hud

    // The pill says the state to a screen reader: the name changes with it (Qt 6.4 has no way
    // to announce), and a message is an alert.
    readonly property string spokenState: {
        switch (root.hud.modeName) {
        case "recordingEditCommand": return qsTr("Recording an edit")
        case "transcribing": return qsTr("Transcribing")
        case "editing": return qsTr("Editing")
        case "message": return root.hud.modeText
        default: return qsTr("Recording")
        }
    }

    Rectangle {
        id: pill
        objectName: "pill"
        Accessible.role: root.hud.modeName === "message" ? Accessible.AlertMessage : Accessible.StaticText
        Accessible.name: root.spokenState
        width: parent.width
        height: content.height + 8
        anchors.verticalCenter: parent.verticalCenter
        radius: 11
        antialiasing: true
        color: Qt.rgba(0, 0, 0, 0.78)
        border.width: 1
        border.color: Qt.rgba(1, 1, 1, 0.14)

        Loader {
            id: content
            objectName: "content"
            x: 10
            width: pill.width - 20
            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: {
                switch (root.hud.modeName) {
                case "recordingEditCommand": return editCommandContent
                case "recordingWithTranscript": return transcriptContent
                case "transcribing":
                case "editing": return workingContent
                case "message": return messageContent
                default: return indicatorRow
                }
            }
        }
    }

    Component {
        id: indicatorRow
        Item {
            objectName: "indicatorRow"
            implicitHeight: row.height
            Row {
                id: row
                anchors.horizontalCenter: parent.horizontalCenter
                spacing: 6
                Image {
                    objectName: "micSymbol"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 9
                    height: 12
                    sourceSize: Qt.size(width * 2, height * 2)
                    source: "image://symbol/mic.fill/ffffff"
                    opacity: 0.92
                    smooth: true
                }
                // The dots sit at the leading edge of a fixed box, so the row keeps its width.
                Item {
                    objectName: "meter"
                    width: 39
                    height: 18
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 4
                        Repeater {
                            model: 3
                            LevelDot {
                                level: root.hud.level
                                formulas: root.hud
                            }
                        }
                    }
                }
            }
        }
    }

    Component {
        id: editCommandContent
        Column {
            spacing: 2
            HUDText {
                objectName: "editBadge"
                width: parent.width
                text: qsTr("Edit")
                fullPixelSize: 12
                font.weight: Font.Bold
                opacity: 0.92
                smallestScale: 0.9
            }
            Loader {
                width: parent.width
                sourceComponent: indicatorRow
            }
        }
    }

    Component {
        id: transcriptContent
        Column {
            spacing: 2
            Loader {
                width: parent.width
                sourceComponent: indicatorRow
            }
            HUDText {
                objectName: "transcript"
                visible: root.hud.modeText.length > 0
                width: parent.width
                text: root.hud.modeText
                fullPixelSize: 11
                font.weight: Font.Medium
                opacity: 0.9
                smallestScale: 0.7
                lines: 2
                horizontalAlignment: Text.AlignLeft
            }
        }
    }

    Component {
        id: workingContent
        HUDText {
            objectName: "statusText"
            text: root.hud.modeName === "editing" ? qsTr("Editing") : qsTr("Transcribing")
            fullPixelSize: 11
            font.weight: Font.DemiBold
            opacity: 0.95
            smallestScale: 0.85
        }
    }

    Component {
        id: messageContent
        HUDText {
            objectName: "messageText"
            text: root.hud.modeText
            fullPixelSize: 10
            font.weight: Font.DemiBold
            opacity: 0.95
            smallestScale: 0.75
        }
    }
}
