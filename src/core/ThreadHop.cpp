#include "core/ThreadHop.h"

#include <QCoreApplication>
#include <QEvent>

#include <condition_variable>

namespace vocalith {

namespace {

QEvent::Type hopEventType()
{
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

}  // namespace

void HopContext::post(std::function<void()> work)
{
    // Qt hands posted events over under its own locks, which ThreadSanitizer cannot see. The
    // event is therefore made, and posted (which may wake the thread through a file
    // descriptor), while the queue's lock is held: the receiving thread takes that lock before
    // it reads the event, so the sanitizer sees the whole hand-over.
    std::lock_guard lock(m_mutex);
    m_work.push_back(std::move(work));
    QCoreApplication::postEvent(this, new QEvent(hopEventType()));
}

void HopContext::postAndWait(std::function<void()> work)
{
    if (thread() == QThread::currentThread()) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable ran;
    bool done = false;
    post([&] {
        work();
        std::lock_guard lock(mutex);
        done = true;
        ran.notify_one();
    });
    std::unique_lock lock(mutex);
    ran.wait(lock, [&] { return done; });
}

bool HopContext::event(QEvent* event)
{
    std::unique_lock lock(m_mutex);
    if (event->type() != hopEventType()) {
        lock.unlock();
        return QObject::event(event);
    }
    // One wake-up per post; whatever an earlier wake-up already ran is simply not there.
    if (m_work.empty()) {
        return true;
    }
    std::function<void()> work = std::move(m_work.front());
    m_work.pop_front();
    lock.unlock();
    work();
    return true;
}

QObject* currentThreadContext()
{
    // Never deleted: a service may still hold the pointer to hop back after the thread has
    // ended, and posting to a live object of a finished thread is harmless (nothing runs).
    thread_local HopContext* context = new HopContext;
    return context;
}

QObject* mainThreadContext()
{
    static HopContext* const context = [] {
        auto* made = new HopContext;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            made->moveToThread(app->thread());
        }
        return made;
    }();
    return context;
}

void resumeLater(QObject* context, std::coroutine_handle<> handle)
{
    if (auto* hop = dynamic_cast<HopContext*>(context)) {
        hop->post([handle] { handle.resume(); });
        return;
    }
    QMetaObject::invokeMethod(
        context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace vocalith
