/*
 * A value saying what a recording display shows: a kind, plus the text that two of the kinds
 * carry, built through one factory per kind; beside it stands a press or release event for a key.
 */
#pragma once

#include <QString>

namespace vocalith {

struct RecordingHUDMode {
    enum class Kind { recordingWithTranscript, message, recording, recordingEditCommand, transcribing, editing };
    Kind kind = Kind::recording;
    QString text;  // recordingWithTranscript, message

    static RecordingHUDMode recordingWithTranscript(QString t) { return {Kind::recordingWithTranscript, std::move(t)}; }
    static RecordingHUDMode message(QString t) { return {Kind::message, std::move(t)}; }
    static RecordingHUDMode recording() { return {Kind::recording, {}}; }
    static RecordingHUDMode recordingEditCommand() { return {Kind::recordingEditCommand, {}}; }
    static RecordingHUDMode transcribing() { return {Kind::transcribing, {}}; }
    static RecordingHUDMode editing() { return {Kind::editing, {}}; }
    // Compares text as well as kind, so two recordingWithTranscript values with different
    // transcripts are unequal.
    friend bool operator==(const RecordingHUDMode&, const RecordingHUDMode&) = default;
};

enum class FnKeyEvent { pressed, released };

}  // namespace vocalith
