#include "engine/modules/HazeModule.h"
#include "engine/modules/ModeVoicing.h"
#include "support/EngineBuilds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int controlInterval = 32;

// The module's tap delays, opened for the tests.
struct OpenHaze : HazeModule
{
    using HazeModule::tapDelay;
};

// Drives a haze module like the engine: a control tick every interval, then
// one sample of silence.
struct HazeRunner
{
    OpenHaze module;
    int sample = 0;

    HazeRunner (float haze, float rate, float vibrato)
    {
        module.prepare (sampleRate, controlInterval);
        module.setHaze (haze, rate, true);
        module.setVibrato (vibrato, true);
    }

    void step()
    {
        if (sample++ % controlInterval == 0)
            module.controlTick (false);
        const float silence = 0.0f;
        float l, r;
        vorla::testing::inTestedBuild ([&] (auto build) { module.process<decltype (build)> (&silence, &silence, &l, &r, 1); });
    }
};

struct DriftCase
{
    float haze, rate, vibrato;
    double seconds; // a whole sweep of the slowest tap
};

class HazeModuleDrift : public ::testing::TestWithParam<DriftCase>
{
};
} // namespace

// Every tap keeps moving, and never leaves the 7..32 ms window however deep
// the sweep, wander and vibrato add up.
TEST_P (HazeModuleDrift, TapsDriftWithinTheirWindow)
{
    const auto& c = GetParam();
    HazeRunner runner (c.haze, c.rate, c.vibrato);
    const auto& module = runner.module;

    double lowest[2][HazeModule::numTaps], highest[2][HazeModule::numTaps];
    std::fill (&lowest[0][0], &lowest[0][0] + 2 * HazeModule::numTaps, 1e9);
    std::fill (&highest[0][0], &highest[0][0] + 2 * HazeModule::numTaps, -1e9);
    for (int n = 0; n < (int) (c.seconds * sampleRate); ++n)
    {
        runner.step();
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < HazeModule::numTaps; ++k)
            {
                lowest[ch][k] = std::min (lowest[ch][k], module.tapDelay[ch][k]);
                highest[ch][k] = std::max (highest[ch][k], module.tapDelay[ch][k]);
            }
    }

    for (int ch = 0; ch < 2; ++ch)
        for (int k = 0; k < HazeModule::numTaps; ++k)
        {
            EXPECT_GE (lowest[ch][k], 0.007 * sampleRate - 1e-6) << "channel " << ch << " tap " << k;
            EXPECT_LE (highest[ch][k], 0.032 * sampleRate + 1e-6) << "channel " << ch << " tap " << k;
            EXPECT_GT (highest[ch][k] - lowest[ch][k], 1.0) << "channel " << ch << " tap " << k;
        }
}

INSTANTIATE_TEST_SUITE_P (SlowestAndFastestRate, HazeModuleDrift,
                          ::testing::Values (DriftCase { 0.0f, 0.05f, 0.0f, 26.0 },
                                             DriftCase { 0.45f, 0.05f, 0.0f, 26.0 },
                                             DriftCase { 1.0f, 0.05f, 1.0f, 26.0 },
                                             DriftCase { 0.0f, 2.05f, 0.0f, 2.0 },
                                             DriftCase { 0.45f, 2.05f, 1.0f, 2.0 },
                                             DriftCase { 1.0f, 2.05f, 1.0f, 2.0 }));

// The vibrato is the only difference the mode makes to the taps: 6 cents at
// 6 Hz at the default haze and rate in day, nothing in the other modes.
TEST (HazeModule, VibratoOnlyInDay)
{
    // Peak delay swing of a 6-cent vibrato at 6 Hz, in samples.
    const double dayDepth = (std::exp2 (6.0 / 1200.0) - 1.0) / (2.0 * M_PI * 6.0) * sampleRate;

    for (int mode = 0; mode < 4; ++mode)
    {
        HazeRunner voiced (0.45f, 0.4f, ModeVoicing::forMode (mode).hazeVibrato);
        HazeRunner plain (0.45f, 0.4f, 0.0f);

        double largest = 0.0, previous = 0.0;
        int signChanges = 0;
        for (int n = 0; n < (int) sampleRate; ++n)
        {
            voiced.step();
            plain.step();
            const double difference = voiced.module.tapDelay[0][0] - plain.module.tapDelay[0][0];
            largest = std::max (largest, std::abs (difference));
            signChanges += (difference > 0.0) != (previous > 0.0) && n > 0 ? 1 : 0;
            previous = difference;
        }

        if (mode == 1)
        {
            EXPECT_NEAR (largest, dayDepth, 0.05 * dayDepth);
            EXPECT_NEAR (signChanges, 12, 1) << "a 6 Hz vibrato crosses zero twice a cycle";
        }
        else
        {
            EXPECT_EQ (largest, 0.0) << "mode " << mode;
        }
    }
}
