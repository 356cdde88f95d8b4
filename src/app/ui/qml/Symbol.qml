import QtQuick

// One of the shipped symbols, painted in `color`.
Image {
    property string name
    property color color: "black"
    property real size: 12

    width: size
    height: size
    sourceSize: Qt.size(size * 2, size * 2)
    smooth: true
    opacity: color.a
    source: name.length > 0 ? "image://symbol/" + name + "/" + color.toString().slice(-6) : ""
}
