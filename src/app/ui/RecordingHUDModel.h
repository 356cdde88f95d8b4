#pragma once

#include "core/RecordingHUDMode.h"

#include <QObject>
#include <QString>

namespace vocalith {

// What the HUD view shows: the meter level and the display mode. Main thread only.
class RecordingHUDModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    // "recordingWithTranscript", "message", "recording", "recordingEditCommand",
    // "transcribing" or "editing".
    Q_PROPERTY(QString modeName READ modeName NOTIFY modeChanged)
    // The transcript or message text; "" for the other modes.
    Q_PROPERTY(QString modeText READ modeText NOTIFY modeChanged)

public:
    static constexpr float initialLevel = 0.04f;

    explicit RecordingHUDModel(QObject* parent = nullptr);

    float level() const { return m_level; }
    void setLevel(float level);

    const RecordingHUDMode& mode() const { return m_mode; }
    void setMode(const RecordingHUDMode& mode);
    QString modeName() const;
    QString modeText() const { return m_mode.text; }

    // The meter's dots (0, 1, 2 from the left) at level L, clamped to 0...1 here as well.
    Q_INVOKABLE static double dotOpacity(int dot, double level);
    Q_INVOKABLE static double dotScale(int dot, double level);

signals:
    void levelChanged();
    void modeChanged();

private:
    float m_level = initialLevel;
    RecordingHUDMode m_mode = RecordingHUDMode::recording();
};

QString modeName(RecordingHUDMode::Kind kind);

}  // namespace vocalith
