import QtQuick

// HUD text that never widens the pill: on one line (or `lines` lines, wrapping) it shrinks
// down to `smallestScale` of `fullPixelSize` to fit, and what still does not fit is cut at
// the end.
Text {
    id: label

    property int fullPixelSize: 11
    property real smallestScale: 1.0
    property int lines: 1
    readonly property int smallestPixelSize: Math.ceil(fullPixelSize * smallestScale)

    TextMetrics {
        id: natural
        font.family: label.font.family
        font.weight: label.font.weight
        font.pixelSize: label.fullPixelSize
        text: label.text
    }

    font.pixelSize: {
        // Wrapped lines never fill up completely, so allow for some slack per line.
        const room = label.lines > 1 ? label.width * label.lines * 0.9 : label.width
        if (room <= 0 || natural.advanceWidth <= room)
            return label.fullPixelSize
        return Math.max(label.smallestPixelSize, Math.floor(label.fullPixelSize * room / natural.advanceWidth))
    }
    color: "white"
    textFormat: Text.PlainText
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
    wrapMode: lines > 1 ? Text.Wrap : Text.NoWrap
    maximumLineCount: lines
    elide: Text.ElideRight
}
