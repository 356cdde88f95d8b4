#pragma once

#include "core/AsyncStream.h"
#include "core/DesktopInterfaces.h"
#include "core/DictationCoordinator.h"
#include "core/StreamingTranscriptEvent.h"
#include "core/WorkerThread.h"

#include <QObject>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>

namespace vocalith::coordinator {

// The coordinator's work that runs beside its own thread: the typer's preparation, a hop to the
// main thread and back, and the drain of a live transcript.

// What the typer makes ready for the coming text, made on a thread of its own; none when no
// thread can be started.
std::future<std::unique_ptr<TypingPreparation>> prepareTyping(std::shared_ptr<TextInserting> inserter);

// Starts `invoke` on the main thread and returns to `home` once its task is over. The hop out
// and back happen in this one coroutine, so it ends on the thread that awaits it: a QCoro task
// must not finish on another thread while its awaiter is still registering.
QCoro::Task<void> awaitOnMainThread(std::function<QCoro::Task<void>()> invoke, QObject* home);

// Drains the live transcript events of one streaming session on its own thread, handing their
// text to `onText` until the stream ends or the session cancels the drain.
QCoro::Task<void> drainStreamingEvents(std::shared_ptr<WorkerThread> worker,
                                       AsyncStream<StreamingTranscriptEvent>::Pointer events,
                                       std::shared_ptr<std::atomic<bool>> cancelled,
                                       DictationCoordinator::TranscriptCallback onText);

}  // namespace vocalith::coordinator
