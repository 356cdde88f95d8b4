#pragma once

#include <QString>

class QObject;
class QThread;

namespace vocalith {

// A thread with its own Qt event loop, kept running for as long as anything holds it (hold it
// through a shared_ptr from every coroutine that hops onto it, so that no hop ever targets a
// thread that has gone). `co_await resumeOn(context())` continues a coroutine on it.
class WorkerThread {
public:
    explicit WorkerThread(const QString& name);
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    QObject* context() const { return m_context; }
    bool isCurrent() const;

private:
    QThread* m_thread;
    QObject* m_context;
};

}  // namespace vocalith
