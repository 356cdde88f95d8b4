#pragma once

#include "core/Permissions.h"
#include "core/RecordingHUDMode.h"
#include "core/Result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace vocalith {

class TextInserting {
public:
    virtual ~TextInserting() = default;
    virtual Result<void> insert(const QString& text) = 0;
};

class ClipboardWriting {
public:
    virtual ~ClipboardWriting() = default;
    virtual void write(const QString& text) = 0;
};

class SelectionDetecting {
public:
    virtual ~SelectionDetecting() = default;
    virtual QCoro::Task<std::optional<QString>> detectSelectedText() = 0;
};

class FocusedSelectionReading {
public:
    virtual ~FocusedSelectionReading() = default;
    virtual std::optional<QString> readSelectedText() = 0;
};

class PermissionProviding {
public:
    virtual ~PermissionProviding() = default;
    virtual PermissionSnapshot snapshot() = 0;
    virtual QCoro::Task<bool> requestMicrophoneAccess() = 0;
    virtual bool requestAccessibilityAccess() = 0;
    virtual bool requestInputMonitoringAccess() = 0;
};

class Notifying {
public:
    virtual ~Notifying() = default;
    virtual QCoro::Task<void> requestAuthorization() = 0;
    virtual void notify(const QString& title, const QString& body) = 0;
};

class Chiming {
public:
    virtual ~Chiming() = default;
    virtual void playChime() = 0;
};

class FnKeyMonitoring {
public:
    using EventHandler = std::function<void(FnKeyEvent)>;
    virtual ~FnKeyMonitoring() = default;
    virtual void setOnEvent(EventHandler handler) = 0;
    virtual EventHandler onEvent() const = 0;
    virtual Result<void> start() = 0;
    virtual void stop() = 0;
};

}  // namespace vocalith
