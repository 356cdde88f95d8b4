import QtQuick
import QtQuick.Controls.Fusion

// A push button that a screen reader or other assistive tool can press as well: Qt Quick
// Controls 6.4 offer buttons' "Press" action on the accessibility bus but do nothing when it is
// invoked.
Button {
    Accessible.onPressAction: {
        if (enabled) {
            clicked();
        }
    }
}
