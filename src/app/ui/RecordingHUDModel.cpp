/*
 * Holds the HUD's level and mode, announcing real changes only, and computes how three dots look
 * at a given level. The dot functions take the level as an argument and read no stored state.
 */
#include "app/ui/RecordingHUDModel.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vocalith {

namespace {

// Thresholds are where a dot starts to react, and must stay below 1 because the formulas divide by
// 1 minus the threshold.
struct DotCurve {
    double opacityThreshold;
    double baseOpacity;
    double scaleThreshold;
    double scaleGain;
};

// Left dot reacts first, the middle one swells largest, the right one comes last.
constexpr std::array<DotCurve, 3> dotCurves{{
    {0.0, 0.38, 0.0, 0.82},
    {0.06, 0.46, 0.08, 1.1},
    {0.14, 0.42, 0.16, 0.92},
}};

double clampedLevel(double level)
{
    if (!(level > 0.0)) {  // also catches NaN
        return 0.0;
    }
    return std::min(level, 1.0);
}

const DotCurve& curve(int dot)
{
    // An index outside 0 to 2 gets the nearest dot's curve instead of reading past the array.
    return dotCurves[static_cast<size_t>(std::clamp(dot, 0, 2))];
}

}  // namespace

QString modeName(RecordingHUDMode::Kind kind)
{
    switch (kind) {
    case RecordingHUDMode::Kind::recordingWithTranscript:
        return QStringLiteral("recordingWithTranscript");
    case RecordingHUDMode::Kind::message:
        return QStringLiteral("message");
    case RecordingHUDMode::Kind::recording:
        break;
    case RecordingHUDMode::Kind::recordingEditCommand:
        return QStringLiteral("recordingEditCommand");
    case RecordingHUDMode::Kind::transcribing:
        return QStringLiteral("transcribing");
    case RecordingHUDMode::Kind::editing:
        return QStringLiteral("editing");
    }
    return QStringLiteral("recording");
}

RecordingHUDModel::RecordingHUDModel(QObject* parent) : QObject(parent) {}

void RecordingHUDModel::setLevel(float level)
{
    if (level == m_level) {
        return;
    }
    m_level = level;
    emit levelChanged();
}

void RecordingHUDModel::setMode(const RecordingHUDMode& mode)
{
    if (mode == m_mode) {
        return;
    }
    m_mode = mode;
    emit modeChanged();
}

QString RecordingHUDModel::modeName() const
{
    return vocalith::modeName(m_mode.kind);
}

double RecordingHUDModel::dotOpacity(int dot, double level)
{
    const DotCurve& c = curve(dot);
    // Stretches the range above the threshold back to 0 to 1. Dot 1 at level 0.53 gives 0.47 /
    // 0.94 = 0.5, and an opacity of about 0.75.
    const double lit = std::max(clampedLevel(level) - c.opacityThreshold, 0.0) / (1.0 - c.opacityThreshold);
    return std::min(c.baseOpacity + 0.48 * std::pow(lit, 0.72), 0.98);
}

double RecordingHUDModel::dotScale(int dot, double level)
{
    const DotCurve& c = curve(dot);
    // The threshold applies after the power, so dot 2 starts to swell at a level of about 0.04,
    // not 0.16. Dot 1 goes from 0.3 in silence to 1.092 at full level.
    const double swell =
        std::max(std::pow(clampedLevel(level), 0.58) - c.scaleThreshold, 0.0) / (1.0 - c.scaleThreshold);
    return 0.3 + c.scaleGain * 0.72 * swell;
}

}  // namespace vocalith
