#include "WorkerThread.h"

#include <QObject>
#include <QThread>

namespace vocalith {

WorkerThread::WorkerThread(const QString& name) : m_thread(new QThread), m_context(new QObject)
{
    m_thread->setObjectName(name);
    m_context->moveToThread(m_thread);
    // The QThread object belongs to the thread that made it; it goes once the thread has ended,
    // which also covers the case where the last holder lets go on the worker thread itself.
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
    m_thread->start();
}

WorkerThread::~WorkerThread()
{
    if (isCurrent()) {
        // Released by the last coroutine running here: the loop ends once this event returns.
        delete m_context;
        m_thread->quit();
        return;
    }
    // Nothing holds the thread any more, so it is idle and stops at once.
    m_thread->quit();
    m_thread->wait();
    delete m_context;
}

bool WorkerThread::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

}  // namespace vocalith
