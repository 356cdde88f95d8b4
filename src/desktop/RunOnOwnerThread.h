#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vocalith {

// Hands `command` to the thread that owns a connection (through `post`, which queues it there)
// and waits for it to run; false when it did not run within `timeout` (the server or compositor
// is gone), and then it never runs, so it may capture the caller's locals.
inline bool runOnOwnerThread(const std::function<void(std::function<void()>)>& post, std::function<void()> command,
                             std::chrono::milliseconds timeout)
{
    struct Done {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        bool abandoned = false;
    };
    auto state = std::make_shared<Done>();
    post([state, command = std::move(command)] {
        const std::lock_guard guard(state->lock);
        if (!state->abandoned) {
            command();
        }
        state->done = true;
        state->changed.notify_all();
    });
    std::unique_lock guard(state->lock);
    if (!state->changed.wait_for(guard, timeout, [&] { return state->done; })) {
        state->abandoned = true;
        return false;
    }
    return true;
}

}  // namespace vocalith
