/*
 * Turns a key name from the preferences into a key with its evdev code, judges whether it can
 * serve as push-to-talk key, and translates it to the keysym name that compositor bindings use.
 * Everything starts from fromName, which normalizes the name; the later comparisons are exact and
 * rely on that lower case form. Building a key never fails: an unusable name gives a key that
 * refusalReason explains and compositorKeyName answers with an empty string.
 */
#include "desktop/PushToTalkKey.h"

#include "core/XdgBaseDirectory.h"
#include "desktop/evdev/EvdevKeyCodes.h"

#include <QSettings>

#include <utility>

namespace vocalith {

// Surrounding blanks and case do not matter: " RightCtrl " becomes "rightctrl". The code is looked
// up from the normalized name, so the two fields belong together; changing the name afterwards
// would leave a stale code.
PushToTalkKey PushToTalkKey::fromName(const QString& name)
{
    PushToTalkKey key;
    key.name = name.trimmed().toLower();
    key.evdevCode = evdevKeyCode(key.name);
    return key;
}

// The checks run from general to specific: an unknown name is reported first, so the later
// messages speak only of keys that exist. The returned text is a complete sentence or two for the
// user.
std::optional<QString> PushToTalkKey::refusalReason() const
{
    if (!isKnown()) {
        return QStringLiteral("\"%1\" is not a key name (names as in linux/input-event-codes.h without KEY_, "
                              "such as rightctrl or f13).")
            .arg(name);
    }
    // The size is tested before any character is read, so an empty or short name cannot be indexed
    // past its end. The exact lengths also keep longer names out: "a" and "kp7" match here, while
    // "f13" and "kpenter" do not.
    const bool letterOrDigit = name.size() == 1 && (name.at(0).isDigit() || (name.at(0) >= u'a' && name.at(0) <= u'z'));
    const bool keypadDigit = name.size() == 3 && name.startsWith(QLatin1String("kp")) && name.at(2).isDigit();
    if (letterOrDigit || keypadDigit) {
        return QStringLiteral("%1 types a character: holding it to talk would type it too. Choose a key that types "
                              "nothing, such as Right Ctrl or F13.")
            .arg(name.toUpper());
    }
    if (name == QLatin1String("space") || name == QLatin1String("enter") || name == QLatin1String("kpenter") ||
        name == QLatin1String("esc") || name == QLatin1String("tab") || name == QLatin1String("backspace")) {
        // The message shows the name with a capital first letter, "space" as "Space"; "esc" is
        // written out because "Esc" is only an abbreviation. The comparison above has already
        // matched, so the name has a first character.
        return QStringLiteral("%1 is needed for typing. Choose a key that types nothing, such as Right Ctrl or F13.")
            .arg(name == QLatin1String("esc") ? QStringLiteral("Escape") : name.at(0).toUpper() + name.mid(1));
    }
    return std::nullopt;
}

// Tries the table first, then single letters and digits, then F1 to F12. An empty result means
// that there is no name to bind, and callers must expect it even for a known key, such as "f19".
QString PushToTalkKey::compositorKeyName() const
{
    // A key without an evdev code stops here, even if its name alone would match one of the rules
    // below.
    if (!isKnown() || isFn()) {
        return {};
    }
    // The keys a person may hold to talk. Above F12 the evdev rules give the function keys
    // XF86 names, and F19 and F24 none.
    static const std::pair<QLatin1String, QLatin1String> named[] = {
        {QLatin1String("leftctrl"), QLatin1String("Control_L")},
        {QLatin1String("rightctrl"), QLatin1String("Control_R")},
        {QLatin1String("leftshift"), QLatin1String("Shift_L")},
        {QLatin1String("rightshift"), QLatin1String("Shift_R")},
        {QLatin1String("leftalt"), QLatin1String("Alt_L")},
        {QLatin1String("rightalt"), QLatin1String("Alt_R")},
        {QLatin1String("leftmeta"), QLatin1String("Super_L")},
        {QLatin1String("rightmeta"), QLatin1String("Super_R")},
        {QLatin1String("capslock"), QLatin1String("Caps_Lock")},
        {QLatin1String("numlock"), QLatin1String("Num_Lock")},
        {QLatin1String("scrolllock"), QLatin1String("Scroll_Lock")},
        {QLatin1String("pause"), QLatin1String("Pause")},
        {QLatin1String("sysrq"), QLatin1String("Print")},
        {QLatin1String("print"), QLatin1String("Print")},
        {QLatin1String("compose"), QLatin1String("Menu")},
        {QLatin1String("menu"), QLatin1String("XF86MenuKB")},
        {QLatin1String("insert"), QLatin1String("Insert")},
        {QLatin1String("delete"), QLatin1String("Delete")},
        {QLatin1String("home"), QLatin1String("Home")},
        {QLatin1String("end"), QLatin1String("End")},
        {QLatin1String("pageup"), QLatin1String("Prior")},
        {QLatin1String("pagedown"), QLatin1String("Next")},
        {QLatin1String("up"), QLatin1String("Up")},
        {QLatin1String("down"), QLatin1String("Down")},
        {QLatin1String("left"), QLatin1String("Left")},
        {QLatin1String("right"), QLatin1String("Right")},
        {QLatin1String("esc"), QLatin1String("Escape")},
        {QLatin1String("tab"), QLatin1String("Tab")},
        {QLatin1String("space"), QLatin1String("space")},
        {QLatin1String("enter"), QLatin1String("Return")},
        {QLatin1String("backspace"), QLatin1String("BackSpace")},
        {QLatin1String("minus"), QLatin1String("minus")},
        {QLatin1String("equal"), QLatin1String("equal")},
        {QLatin1String("leftbrace"), QLatin1String("bracketleft")},
        {QLatin1String("rightbrace"), QLatin1String("bracketright")},
        {QLatin1String("semicolon"), QLatin1String("semicolon")},
        {QLatin1String("apostrophe"), QLatin1String("apostrophe")},
        {QLatin1String("grave"), QLatin1String("grave")},
        {QLatin1String("backslash"), QLatin1String("backslash")},
        {QLatin1String("comma"), QLatin1String("comma")},
        {QLatin1String("dot"), QLatin1String("period")},
        {QLatin1String("slash"), QLatin1String("slash")},
        {QLatin1String("102nd"), QLatin1String("less")},
        {QLatin1String("f13"), QLatin1String("XF86Tools")},
        {QLatin1String("f14"), QLatin1String("XF86Launch5")},
        {QLatin1String("f15"), QLatin1String("XF86Launch6")},
        {QLatin1String("f16"), QLatin1String("XF86Launch7")},
        {QLatin1String("f17"), QLatin1String("XF86Launch8")},
        {QLatin1String("f18"), QLatin1String("XF86Launch9")},
        {QLatin1String("f20"), QLatin1String("XF86AudioMicMute")},
        {QLatin1String("f21"), QLatin1String("XF86TouchpadToggle")},
        {QLatin1String("f22"), QLatin1String("XF86TouchpadOn")},
        {QLatin1String("f23"), QLatin1String("XF86TouchpadOff")},
        {QLatin1String("mute"), QLatin1String("XF86AudioMute")},
        {QLatin1String("volumedown"), QLatin1String("XF86AudioLowerVolume")},
        {QLatin1String("volumeup"), QLatin1String("XF86AudioRaiseVolume")},
        {QLatin1String("micmute"), QLatin1String("XF86AudioMicMute")},
        {QLatin1String("playpause"), QLatin1String("XF86AudioPlay")},
        {QLatin1String("nextsong"), QLatin1String("XF86AudioNext")},
        {QLatin1String("previoussong"), QLatin1String("XF86AudioPrev")},
        {QLatin1String("stopcd"), QLatin1String("XF86AudioStop")},
    };
    // The table also holds names that refusalReason turns down, such as "space" and "tab": this
    // lookup only translates and does not judge the choice.
    for (const auto& [evdevName, keysym] : named) {
        if (name == evdevName) {
            return keysym;
        }
    }
    // Letters and digits are their own keysyms; F1 to F12 are named after their caps.
    if (name.size() == 1 && (name.at(0).isDigit() || (name.at(0) >= u'a' && name.at(0) <= u'z'))) {
        return name;
    }
    // Stays false when the name does not start with "f", since toInt is then not called, and when
    // the rest is not a number.
    bool isNumber = false;
    // For "f12" the part after the "f" is "12", which gives 12 and the name "F12". For "f19" it
    // gives 19, which the range below rejects; "f13" has already been found in the table.
    const int function = name.startsWith(u'f') ? name.mid(1).toInt(&isNumber) : 0;
    if (isNumber && function >= 1 && function <= 12) {
        return QStringLiteral("F%1").arg(function);
    }
    return {};
}

// Returns the key as configured without judging it, so a mistyped name comes back as an unknown
// key instead of being replaced by the default. Callers learn of it through isKnown or
// refusalReason.
PushToTalkKey PushToTalkKey::configured()
{
    // The path and the INI format are both given explicitly, so the location does not depend on
    // the organization and application names set in Qt.
    const QSettings settings(xdgBaseDirectory("XDG_CONFIG_HOME", ".config") + QStringLiteral("/Vocalith/Vocalith.conf"),
                             QSettings::IniFormat);
    // The key contains a dot and no slash, so in the INI file it belongs to the General group. A
    // missing value reads as an empty string, and trimming makes a blank one count as unset too.
    const QString name = settings.value(QStringLiteral("Vocalith.PushToTalkKey")).toString().trimmed();
    return fromName(name.isEmpty() ? QStringLiteral("fn") : name);
}

}  // namespace vocalith
