#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QString>

#include <functional>

namespace vocalith::test {

// Runs the event loop until `condition` holds or the (generous) time is up.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!condition()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The first visible item in the tree under `root` (itself included) with that object name.
inline QQuickItem* findVisibleItem(QQuickItem* root, const QString& name)
{
    if (root == nullptr || !root->isVisible()) {
        return nullptr;
    }
    if (root->objectName() == name) {
        return root;
    }
    const QList<QQuickItem*> children = root->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findVisibleItem(child, name)) {
            return found;
        }
    }
    return nullptr;
}

// Runs a command to completion (xdotool and the like); its standard output, trimmed.
QString runTool(const QString& program, const QStringList& arguments, bool* ok = nullptr);

}  // namespace vocalith::test
