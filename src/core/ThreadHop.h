#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <coroutine>
#include <deque>
#include <functional>
#include <mutex>

namespace vocalith {

// An object that lives on the calling thread, made on first use and kept for the thread's
// life; posting a functor to it runs the functor in that thread's event loop.
QObject* currentThreadContext();

// A context on the application's main thread (the thread of the QCoreApplication).
QObject* mainThreadContext();

// A context object whose hand-overs ThreadSanitizer can follow: the work passes through a
// std::mutex-guarded queue, and the Qt event that wakes the thread carries nothing (Qt's own
// locks are invisible to the sanitizer, so work carried inside a Qt event looks like a race).
// The contexts above are of this kind.
class HopContext : public QObject {
public:
    // Runs `work` on this object's thread, in posting order.
    void post(std::function<void()> work);

    // Runs `work` on this object's thread and returns when it has run (at once when called on
    // that thread). The thread must be running its event loop.
    void postAndWait(std::function<void()> work);

protected:
    bool event(QEvent* event) override;

private:
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;
};

// Resumes `handle` on the thread `context` lives on, from that thread's event loop.
void resumeLater(QObject* context, std::coroutine_handle<> handle);

// `co_await resumeOn(object)` continues the coroutine on the thread `object` lives on.
class ResumeOnAwaiter {
public:
    explicit ResumeOnAwaiter(QObject* context) : m_context(context) {}
    bool await_ready() const { return m_context->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> handle) const { resumeLater(m_context, handle); }
    void await_resume() const {}

private:
    QObject* m_context;
};

inline ResumeOnAwaiter resumeOn(QObject* context)
{
    return ResumeOnAwaiter(context);
}

}  // namespace vocalith

// Thread contract for asynchronous service operations: they may be awaited from any thread
// that runs a Qt event loop, and they resume their caller on that same thread. An operation
// that must do its work elsewhere (a QNetworkAccessManager's thread, the main thread) takes
// `QObject* caller = currentThreadContext();` on entry, hops with `co_await resumeOn(...)`,
// and hops back with `co_await resumeOn(caller)` before it returns.
