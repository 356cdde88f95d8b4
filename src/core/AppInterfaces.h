#pragma once

#include "core/RecordingHUDMode.h"

class QObject;

namespace vocalith {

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
    // `controller` is the MenuBarController whose properties and actions the window shows.
    virtual void show(QObject* controller) = 0;
    virtual void close() = 0;
};

}  // namespace vocalith
