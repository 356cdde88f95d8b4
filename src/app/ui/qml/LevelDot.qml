import QtQuick

// One dot of the level meter: a filled circle that brightens and swells with the level,
// under a fixed outline, with a faint glow.
Item {
    id: dot

    required property int index
    required property real level
    // Supplies dotOpacity(dot, level) and dotScale(dot, level).
    required property QtObject formulas

    objectName: "dot" + index
    width: 9
    height: 9

    readonly property real fillOpacity: formulas.dotOpacity(index, level)
    readonly property real fillScale: formulas.dotScale(index, level)

    // The glow: a soft halo just outside the cell.
    Rectangle {
        anchors.centerIn: parent
        width: parent.width + 2.4
        height: width
        radius: width / 2
        color: "white"
        opacity: 0.25 * 0.35
        antialiasing: true
    }

    Rectangle {
        objectName: "fill"
        anchors.fill: parent
        radius: width / 2
        color: "white"
        antialiasing: true
        opacity: dot.fillOpacity
        scale: dot.fillScale
        Behavior on opacity { NumberAnimation { duration: 80; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0] } }
        Behavior on scale { NumberAnimation { duration: 80; easing.type: Easing.BezierSpline; easing.bezierCurve: [0.0, 0.0, 0.58, 1.0, 1.0, 1.0] } }
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        antialiasing: true
        border.width: 0.6
        border.color: Qt.rgba(1, 1, 1, 0.28)
    }
}
