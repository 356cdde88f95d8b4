#pragma once

#include "core/Result.h"
#include "desktop/PushToTalkKey.h"

#include <QString>

#include <optional>

namespace vocalith {

enum class GnomeShortcutError {
    settingsMissing,  // no GSettings schema for GNOME's shortcuts, or no back end that keeps settings
    notWritable,      // the settings are locked down
    notStored,        // written, but the settings store did not keep it
    noProgram,        // no absolute path to `vocalith` to run
};
template <> struct ErrorDomainOf<GnomeShortcutError> {
    static constexpr const char* name = "GnomeShortcutError";
    static constexpr ErrorCategory category = ErrorCategory::keyMonitor;
};

// One of GNOME's custom keyboard shortcuts: the settings path it lives at and its three keys.
struct GnomeShortcut {
    QString path;     // empty while it is only planned
    QString name;     // "Vocalith dictation"
    QString command;  // as GNOME runs it: split like a shell line, no shell started
    QString binding;  // an accelerator ("Control_R", "<Super>F9")

    friend bool operator==(const GnomeShortcut&, const GnomeShortcut&) = default;
};

// Push-to-talk on a GNOME without a global shortcuts portal (GNOME 43) and without the `input`
// group: a custom keyboard shortcut that runs `vocalith toggle`, written where GNOME Settings
// writes them (GSettings: the path list `custom-keybindings` of
// org.gnome.settings-daemon.plugins.media-keys, each entry the relocatable schema
// ...media-keys.custom-keybinding at its path). The settings daemon runs the command on the
// key's press only, hence toggle. Other custom shortcuts are left as they are. Any thread, one
// call at a time.
class GnomeCustomShortcut {
public:
    struct Status {
        bool available = false;
        QString reason;                        // why not, when not available
        std::optional<GnomeShortcut> present;  // Vocalith's entry (the first, should there be several)
    };

    // What would be written for `key`, running `program` (an absolute path) with "toggle". A key
    // GNOME cannot bind (Fn, which most keyboards never report) is replaced by Right Ctrl, and
    // `note` says so; otherwise `note` is left empty.
    static Result<GnomeShortcut> planned(const PushToTalkKey& key, const QString& program, QString* note = nullptr);
    // Whether `command` starts Vocalith's push-to-talk (a program named vocalith with press,
    // release or toggle), as one written here or by hand after the doctor's steps does.
    static bool runsVocalith(const QString& command);
    // `program` quoted so that GLib's shell-like splitting gives it back as one argument.
    static QString quotedProgram(const QString& program);

    static Status status();
    // Adds `shortcut` (its path is chosen here) unless a Vocalith entry is there already, which
    // is returned instead and left as it is.
    static Result<GnomeShortcut> add(const GnomeShortcut& shortcut);
    // Removes every Vocalith entry; none there is no failure.
    static Result<void> remove();
};

QString description(GnomeShortcutError error);

}  // namespace vocalith
