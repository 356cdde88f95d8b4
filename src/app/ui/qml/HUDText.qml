import QtQuick

// One line of HUD text: never wraps; shrinks to `smallestScale` of its size, then is cut at the end.
Text {
    property real smallestScale: 1.0

    color: "white"
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    wrapMode: Text.NoWrap
    maximumLineCount: 1
    elide: Text.ElideRight
    fontSizeMode: Text.HorizontalFit
    minimumPixelSize: Math.ceil(font.pixelSize * smallestScale)
}
