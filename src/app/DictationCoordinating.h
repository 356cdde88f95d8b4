#pragma once

#include <qcoro/qcorotask.h>

namespace vocalith {

// The coordinator as the application drives it. The production one wraps DictationCoordinator
// (which runs on its own thread); tests substitute their own.
class DictationCoordinating {
public:
    virtual ~DictationCoordinating() = default;
    virtual QCoro::Task<void> handleFnPressed() = 0;
    virtual QCoro::Task<void> handleFnReleased() = 0;
    // Stops a running capture and deletes its file; used before the coordinator is dropped.
    virtual QCoro::Task<void> abandonRecording() = 0;
    // The application is exiting: a running capture is stopped and its file deleted before
    // this returns, and what the exit cuts short afterwards is nobody's failure.
    virtual void endForExit() {}
};

}  // namespace vocalith
