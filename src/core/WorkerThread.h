#pragma once

#include <QString>

#include <future>
#include <memory>

class QThread;

namespace vocalith {

class HopContext;

// A thread with its own Qt event loop, kept running for as long as anything holds it (hold it
// through a shared_ptr from every coroutine that hops onto it, so that no hop ever targets a
// thread that has gone). `co_await resumeOn(context())` continues a coroutine on it.
class WorkerThread {
public:
    explicit WorkerThread(const QString& name);
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    HopContext* context() const { return m_context; }
    bool isCurrent() const;

private:
    // The end of the thread, seen by both sides through primitives ThreadSanitizer follows
    // (Qt's own, which QThread uses, are invisible to it).
    struct Ending {
        std::promise<void> quitCalled;
        std::shared_future<void> quitCalledSeen = quitCalled.get_future().share();
        std::promise<void> loopLeft;
        std::shared_future<void> loopLeftSeen = loopLeft.get_future().share();
    };

    QThread* m_thread;
    HopContext* m_context;
    std::shared_ptr<Ending> m_ending = std::make_shared<Ending>();
};

}  // namespace vocalith
