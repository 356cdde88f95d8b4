/*
 * Formats each log line as journal fields and registers that formatter as the log's sink when the
 * journal is wanted and present.
 */
#include "app/journal/JournalLogSink.h"

#include "core/SystemLog.h"

#include <QByteArray>
#include <QFileInfo>

#include <systemd/sd-journal.h>

namespace vocalith {

namespace {

void sendToJournal(SystemLog::Level level, const QString& category, const QString& message)
{
    const QByteArray messageField = "MESSAGE=" + message.toUtf8();
    const QByteArray categoryField = "VOCALITH_CATEGORY=" + category.toUtf8();
    // The level's number is written unchanged as the journal priority, so the enum's values decide
    // how entries are filtered.
    const QByteArray priorityField = "PRIORITY=" + QByteArray::number(static_cast<int>(level));
    // Passing each field through "%s" keeps percent signs in a message from being read as format
    // directives.
    sd_journal_send("%s", messageField.constData(), "%s", priorityField.constData(), "SYSLOG_IDENTIFIER=vocalith",
                    "VOCALITH_SUBSYSTEM=app.vocalith.Vocalith", "%s", categoryField.constData(), nullptr);
}

}  // namespace

void installJournalLogSink()
{
    if (qEnvironmentVariable("VOCALITH_LOG") == QLatin1String("stderr") ||
        !QFileInfo::exists(QStringLiteral("/run/systemd/journal/socket"))) {
        return;
    }
    SystemLog::setSink(&sendToJournal);
}

}  // namespace vocalith
