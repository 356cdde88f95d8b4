#pragma once

#include "RecordingHUDMode.h"

namespace vocalith {

class MenuBarController;

class RecordingHUDControlling {
public:
    virtual ~RecordingHUDControlling() = default;
    virtual void show() = 0;
    virtual void hide() = 0;
    virtual void setMode(const RecordingHUDMode& mode) = 0;
    virtual void update(float level) = 0;
};

class ConfigurationPresenting {
public:
    virtual ~ConfigurationPresenting() = default;
    virtual void show(MenuBarController* controller) = 0;
    virtual void close() = 0;
};

}  // namespace vocalith
