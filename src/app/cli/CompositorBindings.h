#pragma once

#include "desktop/PushToTalkKey.h"

#include <QString>
#include <QStringList>

namespace vocalith::cli {

// What to add to a Wayland compositor's configuration (sway, Hyprland) so that its key binding
// runs `vocalith press` when the key goes down and `vocalith release` when it comes up: for
// sessions where Vocalith cannot read the keyboard itself.
struct CompositorBindings {
    // What to mind, such as why the lines bind another key than the configured one; empty when
    // there is nothing.
    QString note;
    // "# sway", its two lines, "# Hyprland", its two lines: the headings are comments in both
    // configuration files, so the block can be pasted whole.
    QStringList lines;

    // The lines for `key`, running `command`.
    static CompositorBindings forKey(const PushToTalkKey& key, const QString& command);
    // How a binding starts this installation's `vocalith`: "vocalith" when that is the one PATH
    // finds (or when it cannot be found), otherwise its absolute path.
    static QString command();
    // The absolute path of this installation's `vocalith` (beside this program, else the one PATH
    // finds); empty when there is none.
    static QString frontProgram();
};

}  // namespace vocalith::cli
