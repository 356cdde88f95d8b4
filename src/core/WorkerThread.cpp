#include "WorkerThread.h"

#include "ThreadHop.h"

#include <QObject>
#include <QThread>

namespace vocalith {

WorkerThread::WorkerThread(const QString& name) : m_thread(new QThread), m_context(new HopContext)
{
    m_thread->setObjectName(name);
    m_context->moveToThread(m_thread);
    m_thread->start();
}

WorkerThread::~WorkerThread()
{
    if (isCurrent()) {
        // Released by the last coroutine running here, from inside the context's own event:
        // the context goes when the loop ends, and the main thread joins and frees the thread.
        m_context->deleteLater();
        m_thread->quit();
        QThread* const thread = m_thread;
        static_cast<HopContext*>(mainThreadContext())->post([thread] {
            thread->wait();
            delete thread;
        });
        return;
    }
    // Nothing holds the thread any more, so it is idle and stops at once.
    m_thread->quit();
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

bool WorkerThread::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

}  // namespace vocalith
