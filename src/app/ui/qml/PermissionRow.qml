import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// A granted permission is one compact line; any other state is a card that explains what is
// missing, lists the steps to fix it and, when there is one, offers the action.
ColumnLayout {
    id: row

    property string title
    // "granted", "denied" or "notDetermined".
    property string permissionState
    property string explanation
    property var steps: []
    property string actionTitle
    property color textColor: "black"
    property color secondaryColor: "gray"

    signal actionTriggered()

    readonly property bool granted: permissionState === "granted"

    spacing: 0

    RowLayout {
        id: compact
        objectName: "compactRow"
        visible: row.granted
        Layout.fillWidth: true
        spacing: 6
        Symbol { name: "checkmark.circle.fill"; color: "#34c759"; size: 12 }
        Label {
            text: row.title
            font.pixelSize: 12
            color: row.textColor
            Layout.fillWidth: true
        }
    }

    Rectangle {
        id: card
        objectName: "permissionCard"
        visible: !row.granted
        Layout.fillWidth: true
        implicitHeight: cardColumn.implicitHeight + 20
        radius: 8
        color: Qt.rgba(1.0, 0.584, 0.0, 0.06)
        antialiasing: true

        ColumnLayout {
            id: cardColumn
            x: 10
            y: 10
            width: parent.width - 20
            spacing: 6

            RowLayout {
                spacing: 6
                Symbol { name: "exclamationmark.circle.fill"; color: "#ff9500"; size: 12 }
                Label {
                    objectName: "cardTitle"
                    text: qsTr("%1 — Not granted").arg(row.title)
                    font.pixelSize: 12
                    font.weight: Font.Medium
                    color: row.textColor
                }
            }
            Label {
                objectName: "explanation"
                text: row.explanation
                font.pixelSize: 11
                color: row.secondaryColor
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "steps"
                spacing: 2
                Layout.fillWidth: true
                // A count, not the list: a new list of as many steps (the typing row's text
                // changes with the portal's state) then keeps the labels and changes their text,
                // where a new model would destroy them while the layout still holds them.
                Repeater {
                    model: row.steps.length
                    Label {
                        required property int index
                        objectName: "step"
                        text: (index + 1) + ". " + row.steps[index]
                        font.pixelSize: 11
                        color: row.secondaryColor
                        wrapMode: Text.Wrap
                        Layout.fillWidth: true
                    }
                }
            }
            ActionButton {
                objectName: "permissionAction"
                visible: row.actionTitle.length > 0
                text: row.actionTitle
                font.pixelSize: 11
                onClicked: row.actionTriggered()
            }
        }
    }
}
