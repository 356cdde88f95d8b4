#pragma once

#include "core/Permissions.h"
#include "core/RecordingHUDMode.h"
#include "core/Result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vocalith {

// What a typing back end made ready ahead of a text (an open connection): used by the insert
// it is handed to, or released unused when it is dropped.
class TypingPreparation {
public:
    virtual ~TypingPreparation() = default;
};

class TextInserting {
public:
    virtual ~TextInserting() = default;
    virtual Result<void> insert(const QString& text) = 0;
    // Gets ready for a text that is expected soon, while the caller waits for it (nothing when
    // the back end has nothing to prepare); the result goes to insertPrepared. Any thread.
    virtual std::unique_ptr<TypingPreparation> prepare() { return nullptr; }
    virtual Result<void> insertPrepared(const QString& text, std::unique_ptr<TypingPreparation> /*prepared*/)
    {
        return insert(text);
    }
    // What the clipboard takes after insert(text) failed: the part of the text that was not
    // typed, as it would have been typed.
    virtual QString clipboardText(const QString& text) const { return text; }
};

class ClipboardWriting {
public:
    virtual ~ClipboardWriting() = default;
    virtual void write(const QString& text) = 0;
};

// What the focused field has selected as the key goes down.
struct SelectionDetection {
    std::optional<QString> text;
    // Not empty when a selection may be there and cannot be read: why, and what the person can do
    // about it, in a sentence or two.
    QString unreadable;
};

class SelectionDetecting {
public:
    virtual ~SelectionDetecting() = default;
    virtual QCoro::Task<std::optional<QString>> detectSelectedText() = 0;
    virtual QCoro::Task<SelectionDetection> detectSelection()
    {
        co_return SelectionDetection{co_await detectSelectedText(), {}};
    }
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

class SettingsOpening {
public:
    virtual ~SettingsOpening() = default;
    // Opens the page for "microphone", "accessibility" or "inputMonitoring"; false when none opens.
    virtual bool open(const QString& pane) = 0;
};

class FnKeyMonitoring {
public:
    using EventHandler = std::function<void(FnKeyEvent)>;
    virtual ~FnKeyMonitoring() = default;
    virtual void setOnEvent(EventHandler handler) = 0;
    virtual EventHandler onEvent() const = 0;
    virtual Result<void> start() = 0;
    virtual void stop() = 0;
    // Watches another key from now on (an evdev key name) and starts.
    virtual Result<void> watchKey(const QString& name) = 0;
    // The key watched, or to be watched at the first start; from any thread.
    virtual QString keyName() const = 0;
};

// Listens for keys pressed anywhere, for choosing the push-to-talk key: through the same back
// ends, in the same order, as the key monitor.
class KeyCapturing {
public:
    // A key's evdev name ("rightctrl"), on the thread that started the capture.
    using KeyHandler = std::function<void(const QString& keyName)>;
    virtual ~KeyCapturing() = default;
    // Reports every key pressed until stop(); fails when no back end can listen.
    virtual Result<void> start(KeyHandler handler) = 0;
    virtual void stop() = 0;
};

// What the desktop reports about itself, for the doctor and the permission probes.

// Whether a facility can be used here; `reason` says why not.
struct Availability {
    bool available = false;
    QString reason;
};

// Whether the sound server answers and has a default source to record from.
struct MicrophoneStatus {
    bool serverReachable = false;
    QString defaultSource;  // empty: none
    QString problem;        // why there is nothing to record from

    bool usable() const { return serverReachable && !defaultSource.isEmpty(); }
};

// A source the sound server offers to record from (monitors of outputs left out).
struct MicrophoneSource {
    QString name;         // the server's name for it, what the preferences keep
    QString description;  // what people read
    bool isDefault = false;
};

// The desktop's accessibility bus as the session bus announces it (org.a11y.Bus).
struct AccessibilityBusStatus {
    bool present = false;  // a launcher owns org.a11y.Bus
    bool enabled = false;  // org.a11y.Status IsEnabled: applications expose their text
};

// An input device and whether it can report the push-to-talk key.
struct InputDeviceReport {
    QString path;
    QString name;  // the device's name, when it could be read
    bool usable = false;
    QString reason;  // why it is not usable
};

// What watching the push-to-talk key can rely on in this session.
struct KeyMonitoringReport {
    bool canListen = false;
    bool inputFolderExists = false;          // /dev/input
    std::vector<InputDeviceReport> devices;  // the evdev devices there
    std::optional<Availability> xinput2;     // asked only when no device serves a key that has an X keycode
    // Under Wayland, asked when no device serves: the desktop's GlobalShortcuts portal (KDE Plasma).
    std::optional<Availability> globalShortcuts;
};

// Where the recording HUD goes: centred on the screen under the pointer, its bottom edge
// `bottomMargin` points above that screen's bottom; not at all where no window can float
// over the others without taking the keyboard focus.
struct HUDPlacement {
    bool shown = false;
    int bottomMargin = 0;
    QString reason;
};

}  // namespace vocalith
