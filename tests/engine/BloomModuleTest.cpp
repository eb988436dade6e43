/*
 * Tests BloomModule, the pitch-shifting loop stage, through OpenBloom, which exposes the level and
 * taming ramps and processes one sample per call. Each test follows the same order: prepare,
 * setParameters, then controlTick at the start of every 32-sample interval ahead of the per-sample
 * process calls. The mode test feeds a 1 kHz tone straight in and reads the result through a
 * spectrum probe. It checks which of the up- and down-shifted partials appear for each mode and
 * interval. The other tests read ramp targets after ticks, and bloomLevelDb's decibel law
 * directly.
 */
#include "engine/modules/BloomModule.h"

#include "SpectrumProbe.h"
#include "support/EngineBuilds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vorla;

namespace
{
constexpr double sampleRate = 48000.0;
// prepare is told this interval, and every loop here calls controlTick when i is a multiple of it,
// at i = 0, 32, 64 and so on.
constexpr int controlInterval = 32;

// The loop's level ramps, opened for the tests, one sample at a time.
struct OpenBloom : BloomModule
{
    using BloomModule::level;
    using BloomModule::levelTaming;

    void process (float left, float right, float swell, float* outLeft, float* outRight) noexcept
    {
        // Points process at the single locals and runs a block of one sample, in the build type
        // that inTestedBuild passes to the lambda.
        vorla::testing::inTestedBuild ([&] (auto build) { BloomModule::process<decltype (build)> (&left, &right, &swell, outLeft, outRight, 1); });
    }
};

// Runs a tone straight into the loop (as if the tank rang with it) at full
// swell and returns the left output.
std::vector<float> bloomOfTone (int mode, int interval, double frequency, double seconds)
{
    OpenBloom bloom;
    bloom.prepare (sampleRate, controlInterval);
    // Full amount (1.0) with the interval and mode under test; the same interval and mode are also
    // passed through ModeVoicing::forMode.
    bloom.setParameters (1.0f, interval, 0.5f, mode, ModeVoicing::forMode (mode), true);

    // For 2.5 s this gives 120000 samples.
    const int n = (int) (seconds * sampleRate);
    std::vector<float> out ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // Per the loop-level test's case fields, these arguments are a 4 s decay and a 0.1 s loop
        // time.
        if (i % controlInterval == 0)
            bloom.controlTick (4.0, 0.1);
        const float x = 0.1f * (float) std::sin (2.0 * M_PI * frequency * i / sampleRate);
        float right;
        // Only the left output is kept; right takes the other channel and is overwritten every
        // sample.
        bloom.process (x, x, 1.0f, &out[(size_t) i], &right);
    }
    return out;
}

// Names one mode and whether a shift above and one below the input must show in its output.
struct Voicing
{
    const char* name;
    int mode;
    bool up, down;
};
} // namespace

class BloomModuleMode : public ::testing::TestWithParam<Voicing>
{
};

// Off and day shift upwards only, night downwards only, dusk both ways.
TEST_P (BloomModuleMode, ShiftsTheDirectionsTheModeAsksFor)
{
    const auto v = GetParam();
    const double input = 1000.0;

    for (int interval : { 1, 2 })
    {
        // Interval 1 expects seven equal-tempered semitones, about 1.498, so partials near 1498 Hz
        // and 667 Hz. Interval 2 expects an octave, so 2000 Hz and 500 Hz.
        const double ratio = interval == 1 ? std::exp2 (7.0 / 12.0) : 2.0;
        const auto out = bloomOfTone (v.mode, interval, input, 2.5);
        // The first half second, 24000 samples, is dropped so that the loop has built up before
        // the analysis starts.
        const probe::Spectrum spectrum ({ out.begin() + (long) (sampleRate / 2), out.end() }, sampleRate,
                                        (int) (sampleRate / 4));

        const double upPower = spectrum.power (input * ratio);
        const double downPower = spectrum.power (input / ratio);
        const double loudest = std::max (upPower, downPower);
        // This makes sure something came out, so the relative checks that follow cannot pass on
        // silence.
        ASSERT_GT (loudest, 1e-6) << "interval " << interval;

        // A direction counts as present above a tenth of the louder one. An absent direction must
        // lie 50 dB under it, and the unshifted 1 kHz must lie 30 dB under it.
        EXPECT_EQ (upPower > loudest * 0.1, v.up) << "interval " << interval;
        EXPECT_EQ (downPower > loudest * 0.1, v.down) << "interval " << interval;
        if (! v.up)
            EXPECT_LT (upPower, loudest * 1e-5) << "interval " << interval;
        if (! v.down)
            EXPECT_LT (downPower, loudest * 1e-5) << "interval " << interval;
        EXPECT_LT (spectrum.power (input), loudest * 1e-3) << "interval " << interval;
    }
}

// Each instance is named by its voicing's name rather than by an index.
INSTANTIATE_TEST_SUITE_P (Modes, BloomModuleMode,
                          ::testing::Values (Voicing { "off", 0, true, false }, Voicing { "day", 1, true, false },
                                             Voicing { "night", 2, false, true }, Voicing { "dusk", 3, true, true }),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (BloomModule, LevelFallsToExactlyZeroWithBloomOff)
{
    OpenBloom bloom;
    bloom.prepare (sampleRate, controlInterval);
    const auto voicing = ModeVoicing::forMode (0);
    bloom.setParameters (1.0f, 2, 0.5f, 0, voicing, true);
    // The amount is first set to 1, then to 0 with the final flag false, so the level has to ramp
    // down rather than start at zero.
    bloom.setParameters (0.0f, 2, 0.5f, 0, voicing, false);

    // The amount ramps down over 50 ms of ticks; one interval later the level is 0.
    float out = 1.0f, right;
    // This is 0.1 s, or 4800 samples and 150 ticks, which is twice the 50 ms ramp.
    for (int i = 0; i < (int) (0.1 * sampleRate); ++i)
    {
        if (i % controlInterval == 0)
            bloom.controlTick (4.0, 0.1);
        bloom.process (0.5f, 0.5f, 1.0f, &out, &right);
    }
    // Both the target and the output must be exactly zero, not merely tiny.
    EXPECT_EQ (bloom.level.target, 0.0f);
    EXPECT_EQ (out, 0.0f);
}

TEST (BloomModule, LoopLevelShrinksAsTheDecayGrows)
{
    struct Case
    {
        double decay, loop;
    };
    float previous = std::numeric_limits<float>::infinity();
    for (const auto c : { Case { 0.5, 0.1 }, Case { 4.0, 0.1 }, Case { 12.0, 0.1 }, Case { 12.0, 0.0 } })
    {
        OpenBloom bloom;
        bloom.prepare (sampleRate, controlInterval);
        bloom.setParameters (1.0f, 2, 0.5f, 0, ModeVoicing::forMode (0), true);
        // A single tick sets the level target from decay and loop time, with no samples processed.
        bloom.controlTick (c.decay, c.loop);
        EXPECT_LT (bloom.level.target, previous) << c.decay << " s decay, " << c.loop << " s loop";
        previous = bloom.level.target;
    }
    EXPECT_EQ (previous, 0.0f); // a loop time of 0 means a gain of 1 per pass: no room left
}

TEST (BloomModule, TamingAppliesToFourthsAndFifthsOutsideDusk)
{
    struct Case
    {
        int interval, mode;
        float taming;
    };
    // Intervals 0 and 1 get full taming in modes 0 and 2, but none in mode 3. Interval 2 gets none
    // in mode 0.
    for (const auto c : { Case { 0, 0, 1.0f }, Case { 1, 2, 1.0f }, Case { 1, 3, 0.0f }, Case { 2, 0, 0.0f } })
    {
        OpenBloom bloom;
        bloom.prepare (sampleRate, controlInterval);
        bloom.setParameters (1.0f, c.interval, 0.5f, c.mode, ModeVoicing::forMode (c.mode), true);
        EXPECT_EQ (bloom.levelTaming.target, c.taming) << c.interval << ", mode " << c.mode;
    }

    // At full amount the gentler line lands 1.5 dB under the plain law.
    EXPECT_NEAR (bloomLevelDb (1.0f, 0.0f), -1.5f, 1e-5f);
    EXPECT_NEAR (bloomLevelDb (1.0f, 1.0f), -3.0f, 1e-4f);
    // A zero amount gives minus infinity, so the level is true silence rather than a finite floor.
    EXPECT_EQ (bloomLevelDb (0.0f, 1.0f), -std::numeric_limits<float>::infinity());
}
