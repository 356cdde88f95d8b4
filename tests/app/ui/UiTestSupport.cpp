/*
 * Runs a command while blocking the calling thread, waiting at most 30 seconds; a failed start,
 * timeout, crash or non-zero exit clears `ok`.
 */
#include "UiTestSupport.h"

#include <QProcess>

namespace vocalith::test {

QString runTool(const QString& program, const QStringList& arguments, bool* ok)
{
    QProcess process;
    process.start(program, arguments);
    const bool finished = process.waitForFinished(30000);
    if (ok != nullptr) {
        *ok = finished && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

}  // namespace vocalith::test
