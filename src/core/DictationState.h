/*
 * Describes the dictation's progress as a plain value: a kind plus the few fields that kind uses.
 * The static factories fill the fields of their kind and leave the rest at defaults, and equality
 * looks at those same fields. What happens beside the state, such as a clipboard fallback, is a
 * separate event.
 */
#pragma once

#include "core/RecordingSession.h"

#include <QDateTime>
#include <QString>

namespace vocalith {

struct DictationState {
    enum class Kind { idle, recording, transcribing, editing, inserting, error };

    Kind kind = Kind::idle;
    QDateTime startedAt;                                          // recording
    RecordingSessionMode mode = RecordingSessionMode::dictation;  // recording
    QString message;                                              // error

    static DictationState idle() { return {}; }
    static DictationState recording(QDateTime start, RecordingSessionMode mode)
    {
        // The values are positional and follow the declaration order of the fields, so moving or
        // inserting a field affects these factories.
        return {Kind::recording, std::move(start), mode, {}};
    }
    static DictationState transcribing() { return {Kind::transcribing, {}, {}, {}}; }
    static DictationState editing() { return {Kind::editing, {}, {}, {}}; }
    static DictationState inserting() { return {Kind::inserting, {}, {}, {}}; }
    static DictationState error(QString message) { return {Kind::error, {}, {}, std::move(message)}; }

    bool is(Kind k) const { return kind == k; }

    friend bool operator==(const DictationState& a, const DictationState& b)
    {
        if (a.kind != b.kind) {
            return false;
        }
        switch (a.kind) {
        case Kind::recording:
            return a.startedAt == b.startedAt && a.mode == b.mode;
        case Kind::error:
            return a.message == b.message;
        default:
            // The remaining kinds carry no data, so equal kinds are enough, whatever the unused
            // fields hold.
            return true;
        }
    }
};

// Side events that are not states.
struct DictationEvent {
    QString clipboardFallbackNotice;

    static DictationEvent clipboardFallback(QString message) { return {std::move(message)}; }
    friend bool operator==(const DictationEvent&, const DictationEvent&) = default;
};

}  // namespace vocalith
