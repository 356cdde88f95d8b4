/*
 * Turns the current dictation state into the strings the tray's properties read. Nothing is
 * cached: each getter asks currentDictationState() anew, so an implementation has to emit
 * dictationStateChanged for bindings to read again.
 */
#include "app/ui/DictationPresenting.h"

namespace vocalith {

QString DictationPresenting::dictationStateName() const
{
    switch (currentDictationState().kind) {
    case DictationState::Kind::idle:
        return QStringLiteral("idle");
    case DictationState::Kind::recording:
        return QStringLiteral("recording");
    case DictationState::Kind::transcribing:
        return QStringLiteral("transcribing");
    case DictationState::Kind::editing:
        return QStringLiteral("editing");
    case DictationState::Kind::inserting:
        return QStringLiteral("inserting");
    case DictationState::Kind::error:
        // Leaves for the return after the switch, which also answers for a value outside the
        // enumerators. Without a default label, compilers can warn when a new kind is not handled.
        break;
    }
    return QStringLiteral("error");
}

QString DictationPresenting::dictationErrorMessage() const
{
    // One copy serves both the test and the text, so the message belongs to the state that was
    // tested.
    const DictationState state = currentDictationState();
    return state.is(DictationState::Kind::error) ? state.message : QString();
}

QString DictationPresenting::menuIconName() const
{
    switch (currentDictationState().kind) {
    case DictationState::Kind::idle:
        return QStringLiteral("waveform");
    case DictationState::Kind::recording:
        return QStringLiteral("waveform.circle.fill");
    case DictationState::Kind::transcribing:
        return QStringLiteral("waveform.circle");
    case DictationState::Kind::editing:
        return QStringLiteral("sparkles");
    case DictationState::Kind::inserting:
        return QStringLiteral("keyboard");
    case DictationState::Kind::error:
        break;
    }
    return QStringLiteral("exclamationmark.triangle.fill");
}

}  // namespace vocalith
