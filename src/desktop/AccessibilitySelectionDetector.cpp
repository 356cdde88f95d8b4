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

AccessibilitySelectionDetector::AccessibilitySelectionDetector(std::shared_ptr<FocusedSelectionReading> reader)
    : m_reader(std::move(reader))
{
}

QCoro::Task<std::optional<QString>> AccessibilitySelectionDetector::detectSelectedText()
{
    auto promise = std::make_shared<QPromise<std::optional<QString>>>();
    QFuture<std::optional<QString>> answer = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([reader = m_reader, promise] {
        promise->addResult(reader->readSelectedText());
        promise->finish();
    });
    co_return co_await answer;
}

}  // namespace vocalith
