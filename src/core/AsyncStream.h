#pragma once

#include "core/ThreadHop.h"

#include <QObject>
#include <QPointer>

#include <coroutine>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace vocalith {

// A single-producer, single-consumer stream with unbounded buffering. The producer pushes
// from any thread; the consumer awaits `next()` from a thread with a Qt event loop and is
// resumed on that thread. `finish` ends the stream after the buffered items; `cancel` is the
// consumer saying it stopped reading (buffered and later items are dropped).
template <typename T> class AsyncStream {
public:
    using Pointer = std::shared_ptr<AsyncStream<T>>;

    static Pointer create() { return std::make_shared<AsyncStream<T>>(); }

    // Returns false when the item was dropped because the consumer stopped reading.
    bool push(T item)
    {
        std::unique_lock lock(m_mutex);
        if (m_cancelled || m_finished) {
            return false;
        }
        m_items.push_back(std::move(item));
        wakeLocked(lock);
        return true;
    }

    void finish()
    {
        std::unique_lock lock(m_mutex);
        m_finished = true;
        wakeLocked(lock);
    }

    void cancel()
    {
        std::unique_lock lock(m_mutex);
        m_cancelled = true;
        m_finished = true;
        m_items.clear();
        wakeLocked(lock);
    }

    bool isFinished() const
    {
        std::lock_guard lock(m_mutex);
        return m_finished;
    }

    bool isCancelled() const
    {
        std::lock_guard lock(m_mutex);
        return m_cancelled;
    }

    // True when nothing is buffered (the consumer has taken everything pushed so far).
    bool isDrained() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.empty();
    }

    std::optional<T> tryNext()
    {
        std::lock_guard lock(m_mutex);
        return popLocked();
    }

    class NextAwaiter {
    public:
        explicit NextAwaiter(AsyncStream* stream) : m_stream(stream) {}
        bool await_ready() const
        {
            std::lock_guard lock(m_stream->m_mutex);
            return !m_stream->m_items.empty() || m_stream->m_finished;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            std::lock_guard lock(m_stream->m_mutex);
            if (!m_stream->m_items.empty() || m_stream->m_finished) {
                return false;
            }
            m_stream->m_waiter = handle;
            m_stream->m_waiterContext = currentThreadContext();
            return true;
        }
        std::optional<T> await_resume()
        {
            std::lock_guard lock(m_stream->m_mutex);
            return m_stream->popLocked();
        }

    private:
        AsyncStream* m_stream;
    };

    // The next item, or nothing once the stream has finished and is drained.
    NextAwaiter next() { return NextAwaiter(this); }

private:
    std::optional<T> popLocked()
    {
        if (m_items.empty()) {
            return std::nullopt;
        }
        T item = std::move(m_items.front());
        m_items.pop_front();
        return item;
    }

    void wakeLocked(std::unique_lock<std::mutex>& lock)
    {
        if (!m_waiter) {
            return;
        }
        const auto handle = std::exchange(m_waiter, {});
        QObject* context = std::exchange(m_waiterContext, nullptr);
        lock.unlock();
        resumeLater(context, handle);
    }

    mutable std::mutex m_mutex;
    std::deque<T> m_items;
    bool m_finished = false;
    bool m_cancelled = false;
    std::coroutine_handle<> m_waiter;
    QObject* m_waiterContext = nullptr;
};

}  // namespace vocalith
