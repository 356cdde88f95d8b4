/*
 * Pins down the input level calculation in three steps: decibel readings to a level from 0 to 1,
 * sample blocks to a level, and sample blocks to decibels. The expected numbers fit 0.55 times the
 * average plus 0.45 times the peak, each first mapped from -50..0 dB to 0..1.
 */
#include "audio/InputLevel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace vocalith;

TEST(InputLevel, RecorderMeterReadingsNormaliseAndClamp)
{
    struct Case {
        float average, peak, level;
    };
    // For -25 and -10 dB the parts are 0.5 and 0.8, giving 0.275 + 0.36 = 0.635. The -80 and 0
    // case shows that each part is clamped before weighting.
    for (const Case& c : {Case{-160, -160, 0}, Case{0, 0, 1}, Case{-25, -10, 0.635f}, Case{-50, -50, 0}, Case{12, 6, 1},
                          Case{-80, 0, 0.45f}, Case{NAN, NAN, 0}}) {
        EXPECT_NEAR(normalizedLevel(c.average, c.peak), c.level, 1e-6) << c.average << " " << c.peak;
    }
}

TEST(InputLevel, BlockLevelUsesPeakAndRmsOfChannelZero)
{
    const std::vector<float> silence(4096, 0.0f);
    EXPECT_EQ(computeLevel(silence.data(), 4096, 1), 0.0f);

    std::vector<float> fullScale(4096);
    for (size_t i = 0; i < fullScale.size(); ++i) {
        fullScale[i] = i % 2 ? 1.0f : -1.0f;
    }
    EXPECT_FLOAT_EQ(computeLevel(fullScale.data(), 4096, 1), 1.0f);

    // Peak 0.1 (-20 dB) and RMS 0.01 (-40 dB): 0.45 * 0.6 + 0.55 * 0.2.
    std::vector<float> quiet(4096, static_cast<float>(std::sqrt((0.01 * 0.01 * 4096 - 0.1 * 0.1) / 4095)));
    // Negative, so the peak must use magnitude. The other samples, about 0.00988 each, bring the
    // overall RMS to 0.01.
    quiet[100] = -0.1f;
    EXPECT_NEAR(computeLevel(quiet.data(), 4096, 1), 0.38f, 1e-4);

    // Interleaved stereo: only the left channel counts.
    std::vector<float> stereo(2 * 4096, 0.0f);
    for (size_t i = 0; i < 4096; ++i) {
        stereo[2 * i + 1] = 1.0f;
    }
    EXPECT_EQ(computeLevel(stereo.data(), 4096, 2), 0.0f);
    for (size_t i = 0; i < 4096; ++i) {
        std::swap(stereo[2 * i], stereo[2 * i + 1]);
    }
    EXPECT_FLOAT_EQ(computeLevel(stereo.data(), 4096, 2), 1.0f);

    EXPECT_EQ(computeLevel(silence.data(), 0, 1), 0.0f);
    EXPECT_EQ(computeLevel(nullptr, 4096, 1), 0.0f);
}

TEST(InputLevel, PowerOfSilenceIsTheMeterFloor)
{
    const std::vector<float> silence(512, 0.0f);
    const PowerReading power = measurePower(silence.data(), 512, 1);
    EXPECT_EQ(power.averagePowerDb, silencePowerDb);
    EXPECT_EQ(power.peakPowerDb, silencePowerDb);

    const std::vector<float> half(512, 0.5f);
    const PowerReading loud = measurePower(half.data(), 512, 1);
    // 20 * log10(0.5) is -6.0206, and a constant signal has equal RMS and peak.
    EXPECT_NEAR(loud.averagePowerDb, -6.0206f, 1e-3);
    EXPECT_NEAR(loud.peakPowerDb, -6.0206f, 1e-3);
}
