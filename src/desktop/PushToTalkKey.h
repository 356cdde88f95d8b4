#pragma once

#include <QString>

#include <optional>

namespace vocalith {

// The configured push-to-talk key: an evdev key name in lower case without "KEY_".
struct PushToTalkKey {
    QString name;
    int evdevCode = -1;  // -1: the name is not a key evdev knows

    bool isKnown() const { return evdevCode >= 0; }
    bool isFn() const { return name == QLatin1String("fn"); }
    // X11 keycodes are evdev codes shifted by 8 and end at 255 ("fn" has none).
    int x11Keycode() const { return isKnown() && evdevCode + 8 <= 255 ? evdevCode + 8 : -1; }
    // The key's name in a Wayland compositor's key bindings (sway's bindsym, Hyprland's bind):
    // the keysym xkb gives it on a US layout ("rightctrl" -> "Control_R", "f13" -> "XF86Tools").
    // Empty for "fn", which most keyboards handle in their own firmware without reporting it,
    // and for keys without a name here.
    QString compositorKeyName() const;

    // Why this key cannot be the push-to-talk key: not a key evdev knows, or one that typing
    // needs (letters, digits, Space, Enter, Escape); nothing when it can be.
    std::optional<QString> refusalReason() const;

    static PushToTalkKey fromName(const QString& name);
    // The preference "Vocalith.PushToTalkKey", "fn" when unset.
    static PushToTalkKey configured();
};

}  // namespace vocalith
