#include "app/cli/CompositorBindings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

namespace vocalith::cli {

namespace {

// Bound instead of a key that has no name in the compositor: on nearly every keyboard, and
// seldom needed for anything else.
const QString fallbackKey = QStringLiteral("rightctrl");

}  // namespace

CompositorBindings CompositorBindings::forKey(const PushToTalkKey& key, const QString& command)
{
    CompositorBindings bindings;
    QString name = key.compositorKeyName();
    if (name.isEmpty()) {
        if (key.isFn()) {
            bindings.note = QStringLiteral("Fn cannot be bound there: most keyboards handle it in their own firmware "
                                           "and never report it. Choose another key, such as %1, in "
                                           "Vocalith.PushToTalkKey and bind that:")
                                .arg(fallbackKey);
        } else if (!key.isKnown()) {
            bindings.note = QStringLiteral("\"%1\" is not a key name. Choose a key, such as %2, in "
                                           "Vocalith.PushToTalkKey and bind that:")
                                .arg(key.name, fallbackKey);
        } else {
            bindings.note = QStringLiteral("Vocalith does not know what sway and Hyprland call %1 (wev shows it as "
                                           "\"sym\" when you press the key); with %2 the lines are:")
                                .arg(key.name, fallbackKey);
        }
        name = PushToTalkKey::fromName(fallbackKey).compositorKeyName();
    } else if (name == QLatin1String("Alt_R")) {
        bindings.note = QStringLiteral("On layouts with AltGr (German, French and others) this key is "
                                       "ISO_Level3_Shift: use that name instead of Alt_R.");
    }
    bindings.lines = QStringList{
        QStringLiteral("# sway"),
        QStringLiteral("bindsym --no-repeat %1 exec %2 press").arg(name, command),
        QStringLiteral("bindsym --release %1 exec %2 release").arg(name, command),
        QStringLiteral("# Hyprland"),
        QStringLiteral("bind = , %1, exec, %2 press").arg(name, command),
        QStringLiteral("bindr = , %1, exec, %2 release").arg(name, command),
    };
    return bindings;
}

QString CompositorBindings::frontProgram()
{
    // vocalith sits beside this program in the build tree, and in the binaries folder once
    // installed, while this program is under libexec.
    const QString dir = QCoreApplication::applicationDirPath();
    for (const QString& candidate :
         {dir + QStringLiteral("/vocalith"), dir + QStringLiteral("/" VOCALITH_FRONT_FROM_DESKTOP)}) {
        const QFileInfo front(candidate);
        if (front.isFile() && front.isExecutable()) {
            return front.canonicalFilePath();
        }
    }
    const QString onPath = QStandardPaths::findExecutable(QStringLiteral("vocalith"));
    return onPath.isEmpty() ? QString() : QFileInfo(onPath).canonicalFilePath();
}

QString CompositorBindings::command()
{
    const QString plain = QStringLiteral("vocalith");
    const QString path = frontProgram();
    if (path.isEmpty()) {
        return plain;
    }
    const QString onPath = QStandardPaths::findExecutable(plain);
    if (!onPath.isEmpty() && QFileInfo(onPath).canonicalFilePath() == path) {
        return plain;
    }
    // Both compositors hand the command to a shell, and Hyprland splits its line at commas:
    // only a path that needs no quoting goes in as it is.
    static const QRegularExpression plainPath(QStringLiteral("^[A-Za-z0-9/._+-]+$"));
    return plainPath.match(path).hasMatch() ? path : plain;
}

}  // namespace vocalith::cli
