#pragma once

#include <QString>

#include <optional>

namespace vocalith {

enum class RecordingSessionMode { dictation, editCommand };

inline QString toString(RecordingSessionMode mode)
{
    return mode == RecordingSessionMode::editCommand ? QStringLiteral("editCommand") : QStringLiteral("dictation");
}

// The session being recorded: plain dictation, or an edit instruction for the selection
// that was in the focused field when the key went down (kept exactly as read).
struct RecordingSessionContext {
    std::optional<QString> selectedText;
    // A dictation into a field that may have a selection no one can read: typing could replace
    // it, so the text goes to the clipboard instead, with this said.
    QString unreadableSelection;

    static RecordingSessionContext dictation() { return {}; }
    static RecordingSessionContext editCommand(QString selection) { return {std::move(selection), {}}; }
    static RecordingSessionContext overUnreadableSelection(QString why) { return {std::nullopt, std::move(why)}; }

    RecordingSessionMode mode() const
    {
        return selectedText ? RecordingSessionMode::editCommand : RecordingSessionMode::dictation;
    }

    friend bool operator==(const RecordingSessionContext&, const RecordingSessionContext&) = default;
};

}  // namespace vocalith
