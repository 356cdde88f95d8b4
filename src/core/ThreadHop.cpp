#include "ThreadHop.h"

#include <QCoreApplication>
#include <QEvent>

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
    {
        std::lock_guard lock(m_mutex);
        m_work.push_back(std::move(work));
    }
    QCoreApplication::postEvent(this, new QEvent(hopEventType()));
}

bool HopContext::event(QEvent* event)
{
    if (event->type() != hopEventType()) {
        return QObject::event(event);
    }
    // One wake-up per post; whatever an earlier wake-up already ran is simply not there.
    std::function<void()> work;
    {
        std::lock_guard lock(m_mutex);
        if (m_work.empty()) {
            return true;
        }
        work = std::move(m_work.front());
        m_work.pop_front();
    }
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
    QMetaObject::invokeMethod(context, [handle] { handle.resume(); }, Qt::QueuedConnection);
}

}  // namespace vocalith
