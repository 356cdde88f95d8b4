/*
 * Coroutines and a helper thread for work beside the coordinator. The drain waits for events on
 * the worker's thread, hops to the main thread for each callback and comes back before it waits
 * again, so callbacks run one at a time and in order.
 */
#include "core/CoordinatorTasks.h"

#include "core/ThreadHop.h"

#include <QCoreApplication>
#include <QString>

#include <optional>
#include <system_error>

namespace vocalith::coordinator {

std::future<std::unique_ptr<TypingPreparation>> prepareTyping(std::shared_ptr<TextInserting> inserter)
{
    try {
        return std::async(std::launch::async, [inserter = std::move(inserter)] { return inserter->prepare(); });
    } catch (const std::system_error&) {
        // The empty future has no state: check valid() before calling get().
        return {};
    }
}

QCoro::Task<void> awaitOnMainThread(std::function<QCoro::Task<void>()> invoke, QObject* home)
{
    if (QCoreApplication::instance()) {
        co_await resumeOn(mainThreadContext());
    }
    co_await invoke();
    co_await resumeOn(home);
}

// g++ 12 destroys twice a lambda built inside a co_await expression: it is given a name first.
QCoro::Task<void> drainStreamingEvents(std::shared_ptr<WorkerThread> worker,
                                       AsyncStream<StreamingTranscriptEvent>::Pointer events,
                                       std::shared_ptr<std::atomic<bool>> cancelled,
                                       DictationCoordinator::TranscriptCallback onText)
{
    QString finals;
    while (true) {
        std::optional<StreamingTranscriptEvent> event = co_await events->next();
        if (!event || cancelled->load()) {
            break;
        }
        // Interim text is shown after the finals but not kept: with finals "hello", an interim
        // "wor" shows "hello wor", and a final "world" makes finals "hello world".
        QString shown = finals;
        if (!event->text.isEmpty()) {
            shown += (shown.isEmpty() ? QString() : QStringLiteral(" ")) + event->text;
        }
        if (event->kind == StreamingTranscriptEvent::Kind::final_) {
            finals = shown;
        }
        if (onText) {
            // The reference to onText stays valid because this coroutine waits for the call to
            // end.
            std::function<QCoro::Task<void>()> invoke = [&onText, shown] { return onText(shown); };
            co_await awaitOnMainThread(std::move(invoke), worker->context());
        }
    }
}

}  // namespace vocalith::coordinator
