/*
 * Replaces the clipboard's text on the GUI application's thread, whichever thread asks.
 */
#include "desktop/ClipboardService.h"

#include "core/SystemLog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QThread>

namespace vocalith {

void ClipboardService::write(const QString& text)
{
    // Null for a plain QCoreApplication as well as for none.
    auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!app) {
        static const SystemLog log(QStringLiteral("ClipboardService"));
        log.error(u"No graphical application: the clipboard cannot be written");
        return;
    }
    auto replace = [text] { QGuiApplication::clipboard()->setText(text, QClipboard::Clipboard); };
    if (QThread::currentThread() == app->thread()) {
        replace();
    } else {
        // Queued, so the call returns before the clipboard changes; the lambda therefore carries
        // its own copy of the text.
        QMetaObject::invokeMethod(app, replace, Qt::QueuedConnection);
    }
}

}  // namespace vocalith
