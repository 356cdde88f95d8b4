#pragma once

#include "TextFieldPeer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QString>
#include <QThread>

namespace vocalith::test {

// Spins this thread's event loop until `done` holds; false when `timeoutMs` passed first.
template <typename Predicate> bool waitUntil(Predicate done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired()) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(20);
    }
    return true;
}

// The field's text once it equals `expected`, or what it holds when a generous time has passed
// (a transcription may take seconds before the first key arrives).
inline QString fieldText(TextFieldPeer& field, const QString& expected)
{
    QString last;
    waitUntil(
        [&] {
            last = field.text().value_or(QString());
            return last == expected;
        },
        60000);
    return last;
}

}  // namespace vocalith::test
