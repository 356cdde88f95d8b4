/*
 * Abstract interface for a recording display that is shown, hidden, switched between modes and fed
 * levels.
 */
#pragma once

#include "core/RecordingHUDMode.h"

namespace vocalith {

class RecordingHUDControlling {
public:
    virtual ~RecordingHUDControlling() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void setMode(const RecordingHUDMode& mode) = 0;
    virtual void update(float level) = 0;
};

}  // namespace vocalith
