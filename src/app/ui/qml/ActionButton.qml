import QtQuick
import QtQuick.Controls.Fusion

// A push button that a screen reader or other assistive tool can press as well: Qt Quick
// Controls 6.4 offer buttons' "Press" action on the accessibility bus but do nothing when it is
// invoked. Space presses it, and so does Enter while it has the focus (ahead of the window's
// default button).
Button {
    id: button

    Accessible.onPressAction: {
        if (enabled) {
            clicked();
        }
    }
    Keys.onShortcutOverride: (event) => {
        event.accepted = button.activeFocus && (event.key === Qt.Key_Return || event.key === Qt.Key_Enter)
    }
    Keys.onReturnPressed: {
        if (enabled) {
            clicked();
        }
    }
    Keys.onEnterPressed: {
        if (enabled) {
            clicked();
        }
    }
}
