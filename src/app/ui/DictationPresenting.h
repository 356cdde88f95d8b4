#pragma once

#include "core/DictationState.h"

#include <QObject>
#include <QString>

namespace vocalith {

// The dictation's state as the tray shows it. Main thread only.
class DictationPresenting : public QObject {
    Q_OBJECT
    // "idle", "recording", "transcribing", "editing", "inserting" or "error".
    Q_PROPERTY(QString dictationState READ dictationStateName NOTIFY dictationStateChanged)
    // The error text while dictationState is "error"; "" otherwise.
    Q_PROPERTY(QString dictationErrorMessage READ dictationErrorMessage NOTIFY dictationStateChanged)
    // Icon name for the current state: "waveform", "waveform.circle.fill", "waveform.circle",
    // "sparkles", "keyboard" or "exclamationmark.triangle.fill".
    Q_PROPERTY(QString menuIconName READ menuIconName NOTIFY dictationStateChanged)

public:
    using QObject::QObject;

    virtual DictationState currentDictationState() const = 0;

    QString dictationStateName() const;
    QString dictationErrorMessage() const;
    QString menuIconName() const;

signals:
    void dictationStateChanged();
};

}  // namespace vocalith
