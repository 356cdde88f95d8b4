#include "core/WorkerThread.h"

#include "core/ThreadHop.h"

#include <QObject>
#include <QThread>

namespace vocalith {

WorkerThread::WorkerThread(const QString& name) : m_thread(new QThread), m_context(new HopContext)
{
    m_thread->setObjectName(name);
    m_context->moveToThread(m_thread);

    // Wait until the thread's event loop machinery exists, so that its setting up is seen as
    // done before anything is posted to it.
    std::promise<void> ready;
    QObject::connect(
        m_thread, &QThread::started, m_thread, [&ready] { ready.set_value(); }, Qt::DirectConnection);
    // Runs on the thread as its loop has ended, before the loop's machinery is torn down.
    QObject::connect(
        m_thread, &QThread::finished, m_thread,
        [ending = m_ending] {
            ending->quitCalledSeen.wait();
            ending->loopLeft.set_value();
        },
        Qt::DirectConnection);
    m_thread->start();
    ready.get_future().wait();
    QObject::disconnect(m_thread, &QThread::started, m_thread, nullptr);
}

WorkerThread::~WorkerThread()
{
    if (isCurrent()) {
        // Released by the last coroutine running here, from inside the context's own event:
        // the context goes when the loop ends, and the main thread joins and frees the thread.
        m_context->deleteLater();
        m_thread->quit();
        m_ending->quitCalled.set_value();
        QThread* const thread = m_thread;
        static_cast<HopContext*>(mainThreadContext())->post([thread, ending = m_ending] {
            ending->loopLeftSeen.wait();
            thread->wait();
            delete thread;
        });
        return;
    }
    // Nothing holds the thread any more, so it is idle and stops at once.
    m_thread->quit();
    m_ending->quitCalled.set_value();
    m_ending->loopLeftSeen.wait();
    m_thread->wait();
    delete m_context;
    delete m_thread;
}

bool WorkerThread::isCurrent() const
{
    return QThread::currentThread() == m_thread;
}

}  // namespace vocalith
