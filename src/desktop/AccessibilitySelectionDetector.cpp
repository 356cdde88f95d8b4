/*
 * Moves a blocking selection read onto the global thread pool and hands its result back through a
 * promise that the calling coroutine awaits. Both queries take this one path; the text-only one
 * drops the reason given for an unreadable selection.
 */
#include "desktop/AccessibilitySelectionDetector.h"

#include "desktop/AccessibilitySelectionReader.h"

#include <QFuture>
#include <QPromise>
#include <QThreadPool>

#include <qcoro/qcorofuture.h>

namespace vocalith {

AccessibilitySelectionDetector::AccessibilitySelectionDetector()
    : m_reader(std::make_shared<AccessibilitySelectionReader>())
{
}

AccessibilitySelectionDetector::AccessibilitySelectionDetector(std::shared_ptr<FocusedSelectionReading> reader,
                                                               UnreadableCheck unreadable)
    : m_reader(std::move(reader)), m_unreadable(std::move(unreadable))
{
}

QCoro::Task<std::optional<QString>> AccessibilitySelectionDetector::detectSelectedText()
{
    co_return (co_await detectSelection()).text;
}

QCoro::Task<SelectionDetection> AccessibilitySelectionDetector::detectSelection()
{
    auto promise = std::make_shared<QPromise<SelectionDetection>>();
    QFuture<SelectionDetection> answer = promise->future();
    promise->start();
    // The job holds its own copies of the reader, the check and the promise, so it touches no
    // member and can finish after the detector is gone.
    QThreadPool::globalInstance()->start([reader = m_reader, unreadable = m_unreadable, promise] {
        SelectionDetection detection{reader->readSelectedText(), {}};
        if (!detection.text && unreadable) {
            detection.unreadable = unreadable();
        }
        promise->addResult(detection);
        promise->finish();
    });
    co_return co_await answer;
}

}  // namespace vocalith
