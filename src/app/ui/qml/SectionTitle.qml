import QtQuick
import QtQuick.Controls.Fusion

// The title of a section of the configuration window.
Label {
    font.pixelSize: 13
    font.weight: Font.DemiBold
}
