#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <coroutine>

namespace vocalith {

// An object that lives on the calling thread, made on first use and kept for the thread's
// life; posting a functor to it runs the functor in that thread's event loop.
QObject* currentThreadContext();

// `co_await resumeOn(object)` continues the coroutine on the thread `object` lives on.
class ResumeOnAwaiter {
public:
    explicit ResumeOnAwaiter(QObject* context) : m_context(context) {}
    bool await_ready() const { return m_context->thread() == QThread::currentThread(); }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(m_context, [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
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
